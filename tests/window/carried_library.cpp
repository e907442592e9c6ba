// A shared object with one export, which the Linux window's loader test
// loads from its bytes.
extern "C" [[gnu::visibility("default")]] int tolvar_carried_answer() { return 42; }
