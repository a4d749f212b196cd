/*
 * Turns severities and breadcrumb categories into the text that reports carry. Two constexpr
 * tables pair the enumerators with lowercase names, and one shared template searches whichever
 * table it is given, so both conversions treat a value outside the enumeration alike. The
 * enumerator's own spelling comes from reflection instead, because a stream prefix shows "Error"
 * where the report service receives "error".
 */
#include "sentry/report_vocabulary.h"

#include <array>
#include <string_view>
#include <utility>

namespace sentry::details {

namespace {

// Constant-initialised, so the tables are ready before any dynamic initialiser could use them.
constexpr std::array<std::pair<Severity, std::string_view>, 5> severityMapping{{
    {Severity::Debug, "debug"},
    {Severity::Info, "info"},
    {Severity::Warning, "warning"},
    {Severity::Error, "error"},
    {Severity::Fatal, "fatal"},
}};

// The row count is part of the type, so a new enumerator needs both a new row and a larger count;
// without a row it is reported as "unknown".
constexpr std::array<std::pair<Category, std::string_view>, 18> categoryMapping{{
    {Category::Startup, "startup"},
    {Category::Shutdown, "shutdown"},
    {Category::Auth, "auth"},
    {Category::Messaging, "messaging"},
    {Category::Game, "game"},
    {Category::Network, "network"},
    {Category::Analytics, "analytics"},
    {Category::Product, "product"},
    {Category::Skins, "skins"},
    {Category::Thread, "thread"},
    {Category::ModelData, "modeldata"},
    {Category::Config, "config"},
    {Category::Hearthnet, "hearthnet"},
    {Category::Test, "test"},
    {Category::Update, "update"},
    {Category::File, "file"},
    {Category::Parsing, "parsing"},
    {Category::StonewickServices, "stonewickservices"},
}};

template <typename Key, std::size_t N>
std::string lookUp(std::array<std::pair<Key, std::string_view>, N> const& table, Key key) {
  for (auto const& [value, name] : table)
    if (value == key) return std::string(name);
  return "unknown";
}

}  // namespace

std::string severityToString(Severity severity) { return lookUp(severityMapping, severity); }

std::string categoryToString(Category category) { return lookUp(categoryMapping, category); }

std::string severityName(Severity severity) { return reflection::toString(severity); }

}  // namespace sentry::details
