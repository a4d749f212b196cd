// glibc's newlocale() leaks its copy of the $LOCPATH search list on every call while LOCPATH is
// set, which the case-conversion tests do to pick which locales exist.
extern "C" char const* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
