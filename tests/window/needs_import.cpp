// A DLL that imports from the stub beside it: loaded with its imports from
// System32 only, it can't find the stub.
extern "C" __declspec(dllimport) int tolvar_stub_value();
extern "C" __declspec(dllexport) int tolvar_needs_value() { return tolvar_stub_value() + 1; }
