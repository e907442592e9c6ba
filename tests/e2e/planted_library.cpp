// A library planted beside the program under the name of a system library:
// when anything loads it, it appends its own path as a line to the file that
// TOLVAR_PLANTED_MARKER names. It exports nothing.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH];
  wchar_t line[MAX_PATH + 1];
  const DWORD markerLength = ::GetEnvironmentVariableW(L"TOLVAR_PLANTED_MARKER", marker, MAX_PATH);
  if (markerLength == 0 || markerLength >= MAX_PATH) return TRUE;
  const DWORD length = ::GetModuleFileNameW(self, line, MAX_PATH);
  line[length] = L'\n';
  const HANDLE file = ::CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  DWORD written = 0;
  ::WriteFile(file, line, static_cast<DWORD>((length + 1) * sizeof(wchar_t)), &written, nullptr);
  ::CloseHandle(file);
  return TRUE;
}
