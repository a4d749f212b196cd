/*
 * Messages are sealed with HiddenSectionWriter and opened again directly with libsodium, so the
 * format, the key exchange and the failures are checked from the recipient's side. The fixture
 * starts libsodium and loads the test key pair; openSection then splits the text, decodes the
 * hexadecimal parts, derives the receiving key and opens the box. Helpers report a wrong shape or
 * a failed decryption as nullopt, which the tests compare with the expected text. The last test
 * takes the route through the log streams and CapturedLog instead of a writer of its own.
 */
#include "logging/hidden_section.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <latch>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "logging/log.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace {

constexpr std::string_view kLogSource = "tests/common/logging/hidden_section_test";

using logging::HiddenSectionWriter;

struct Keys {
  std::string publicHex;
  std::string secretHex;
};

// The test key pair; its public half is the build's default recipient key.
Keys fixtureKeys() {
  // The matches hold iterators into this string, so it needs a name and must live until the groups
  // are copied into Keys. If a line is missing, the check reports it and that key becomes an empty
  // string.
  std::string const text = testing_support::readFile(LOGGING_FIXTURES "/log_key.txt");
  std::smatch pub;
  std::smatch sec;
  std::regex const publicLine("public: ([0-9a-f]{64})");
  std::regex const secretLine("secret: ([0-9a-f]{64})");
  EXPECT_TRUE(std::regex_search(text, pub, publicLine));
  EXPECT_TRUE(std::regex_search(text, sec, secretLine));
  return {pub[1], sec[1]};
}

std::vector<unsigned char> fromHex(std::string_view hex) {
  // Two digits make one byte, so "0aff" gives 2 bytes. Odd lengths and foreign characters give an
  // empty vector, the same result as for empty input, so a caller that needs bytes has to check
  // the size.
  std::vector<unsigned char> bytes(hex.size() / 2);
  std::size_t length = 0;
  if (hex.size() % 2 != 0 ||
      sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
      length != bytes.size())
    return {};
  return bytes;
}

struct Section {
  std::string packet;  // 64 hex digits
  std::string sealed;  // hex of nonce || box
};

// Splits "[DATA]" packet sealed; nullopt when the text has another shape.
std::optional<Section> splitSection(std::string_view text) {
  // The first 64 digits are the packet and the rest must come in pairs, so an odd digit count is
  // refused, as are capitals. "[DATA SAVE FAILED]" does not match either, so a failure marker
  // can't pass for a section.
  std::regex const shape("^\\[DATA\\]([0-9a-f]{64})((?:[0-9a-f]{2})*)$");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, shape)) return std::nullopt;
  return Section{match[1], match[2]};
}

// Opens a section as the recipient does; nullopt when it does not open.
std::optional<std::string> openSection(std::string_view text, Keys const& keys) {
  std::optional<Section> const section = splitSection(text);
  if (!section) return std::nullopt;
  std::vector<unsigned char> const sender = fromHex(section->packet);
  std::vector<unsigned char> const pk = fromHex(keys.publicHex);
  std::vector<unsigned char> const sk = fromHex(keys.secretHex);
  std::vector<unsigned char> const sealed = fromHex(section->sealed);
  // This guards the unsigned subtraction below, which would wrap around for fewer than 24 + 16 =
  // 40 bytes. Exactly 40 bytes is valid and stands for an empty message.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::array<unsigned char, crypto_kx_SESSIONKEYBYTES> rx{};
  std::array<unsigned char, crypto_kx_SESSIONKEYBYTES> tx{};
  // The recipient takes the server role and the packet is the client's public key, so rx is the
  // key the writer sealed with. The call has to fill tx too, although only one direction is used.
  if (crypto_kx_server_session_keys(rx.data(), tx.data(), pk.data(), sk.data(), sender.data()) != 0)
    return std::nullopt;
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // The nonce is the first 24 bytes of the sealed part, the tag and text follow it. The tag is
  // verified before anything is returned, so a wrong key or altered bytes end in nullopt and not
  // in garbled text.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(), rx.data()) != 0)
    return std::nullopt;
  return plain;
}

class HiddenSection : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 the first time and 1 when the library is already set up, so later
    // tests in the process pass as well.
    ASSERT_GE(sodium_init(), 0);
    keys = fixtureKeys();
  }
  // Tests that open sections of the process-wide writer need the build's key to be the test key.
  void requireFixtureRecipient() {
    if (keys.publicHex != build_settings::kLogPublicKey)
      GTEST_SKIP() << "STONEWICK_LOG_PUBLIC_KEY is not the test key of tests/fixtures/logging";
  }
  Keys keys;
};

TEST_F(HiddenSection, SectionsOpenToTheMessageAndHaveTheAnnouncedSize) {
  // The explicit length 8 keeps the NUL and "byte", which a plain literal would lose. The text
  // containing "[DATA]" shows that the marker may occur inside a message, since only its
  // hexadecimal form reaches the section.
  std::vector<std::string> const messages = {"", "a", "p\xc3\xa4ss w\xc3\xb6rd ] [DATA]", std::string("nul\0byte", 8),
                                             std::string(5000, 'x')};
  HiddenSectionWriter writer(keys.publicHex);
  for (std::string const& message : messages) {
    std::string const section = writer.encrypt(message);
    // "[DATA]", the 64-digit packet, then nonce (24), tag (16) and text in hexadecimal.
    EXPECT_EQ(section.size(), 6 + 64 + 2 * (24 + 16 + message.size())) << message.size();
    // A section that doesn't open gives nullopt, which differs from any string, so the empty
    // message can't pass by accident.
    EXPECT_EQ(openSection(section, keys), message) << "message of " << message.size() << " bytes";
  }
  EXPECT_TRUE(writer.initialized());
}

TEST_F(HiddenSection, OneWriterSharesItsPacketAndNeverRepeatsACiphertext) {
  HiddenSectionWriter writer(keys.publicHex);
  std::optional<Section> const first = splitSection(writer.encrypt("same text"));
  std::optional<Section> const second = splitSection(writer.encrypt("same text"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->packet, second->packet);
  // Under one key the box depends on nonce and text alone, so equal texts differ here only if each
  // call takes a new nonce.
  EXPECT_NE(first->sealed, second->sealed);

  HiddenSectionWriter other(keys.publicHex);
  std::optional<Section> const third = splitSection(other.encrypt("same text"));
  ASSERT_TRUE(third);
  EXPECT_NE(third->packet, first->packet) << "each writer makes its own key pair";
}

TEST_F(HiddenSection, ConcurrentFirstSectionsShareOneKeyExchange) {
  HiddenSectionWriter writer(keys.publicHex);
  constexpr int kThreads = 8;
  // The latch holds each thread until all eight have arrived, so that the first calls to encrypt
  // on this writer overlap as far as possible.
  std::latch start(kThreads);
  // The vector has its full size before the threads start. Each thread writes its own element, so
  // no lock is needed, and the elements are read only after the joins.
  std::vector<std::string> sections(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      sections[i] = writer.encrypt("thread " + std::to_string(i));
    });
  for (std::thread& t : threads) t.join();

  std::set<std::string> packets;
  for (int i = 0; i < kThreads; ++i) {
    std::optional<Section> const section = splitSection(sections[i]);
    ASSERT_TRUE(section) << sections[i];
    packets.insert(section->packet);
    EXPECT_EQ(openSection(sections[i], keys), "thread " + std::to_string(i));
  }
  // The set stores equal packets once. A thread that had made its own key pair would add a second
  // entry.
  EXPECT_EQ(packets.size(), 1u);
}

struct BadRecipient {
  std::string name;
  std::string key;
  friend void PrintTo(BadRecipient const& c, std::ostream* os) { *os << c.name; }
};

// This suite does not derive from HiddenSection, so no fixture keys are loaded: the writer gets
// only the key of the case.
class HiddenSectionBadRecipient : public ::testing::TestWithParam<BadRecipient> {};

TEST_P(HiddenSectionBadRecipient, FailsEveryTimeAndStaysUninitialised) {
  HiddenSectionWriter writer(GetParam().key);
  EXPECT_EQ(writer.encrypt("text"), "[DATA SAVE FAILED]");
  EXPECT_FALSE(writer.initialized());
  // The second call shows that a failed first attempt leaves nothing behind that a later call
  // would take for a finished key exchange.
  EXPECT_EQ(writer.encrypt("again"), "[DATA SAVE FAILED]");
  EXPECT_FALSE(writer.initialized());
}

// A key is 64 digits. The cases miss that by one byte on either side (62 and 66), by one extra
// character (65) or by content.
INSTANTIATE_TEST_SUITE_P(
    Cases, HiddenSectionBadRecipient,
    ::testing::Values(BadRecipient{"Empty", ""}, BadRecipient{"NotHex", std::string(64, 'z')},
                      BadRecipient{"TooShort", std::string(62, 'a')}, BadRecipient{"TooLong", std::string(66, 'a')},
                      BadRecipient{"TrailingText", std::string(64, 'a') + "x"},
                      // The zero point gives an all-zero shared secret, which the exchange refuses.
                      BadRecipient{"ZeroPoint", std::string(64, '0')}),
    [](auto const& info) { return info.param.name; });

TEST_F(HiddenSection, HiddenLinesKeepThePrefixAndShareTheProcessPacket) {
  requireFixtureRecipient();
  testing_support::CapturedLog log;
  LOG_INFO.hide() << "secret " << 42;
  logging::log(logging::Severity::Error, "dir/name.ext", 9).hide() << "";
  LOG_WARNING << "plain";

  std::vector<std::string> const lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  // The time stamp has 26 characters: 10 for the date, a space, 8 for the time, a point and 6
  // decimals.
  std::regex const prefix(R"(^\[(Info|Error): [0-9: .-]{26}: (hidden_section_test|name\.ext)\(\d+\)\] )");
  std::vector<Section> sections;
  std::vector<std::string> const expected = {"secret 42", ""};
  for (std::size_t i = 0; i < 2; ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines[i], match, prefix)) << lines[i];
    // The section must run to the end of the line, because splitSection matches the whole text.
    std::string const section = match.suffix();
    EXPECT_EQ(lines[i].find("secret"), std::string::npos) << lines[i];
    EXPECT_EQ(openSection(section, keys), expected[i]) << lines[i];
    // An unreadable section is stored as an empty one, which keeps the indexes in step with the
    // lines. Two empty packets would compare equal, hence the separate check below that the packet
    // is not empty.
    sections.push_back(splitSection(section).value_or(Section{}));
  }
  EXPECT_EQ(sections[1].sealed.size(), 80u) << "an empty message seals to 40 bytes";
  EXPECT_EQ(sections[0].packet, sections[1].packet);
  EXPECT_FALSE(sections[0].packet.empty());
  // hide() affects its own line only; the line logged after the hidden ones is readable.
  EXPECT_TRUE(lines[2].ends_with(")] plain")) << lines[2];
}

}  // namespace
