// Paths of this build tree and source tree that test programs run or read,
// as the build names them (POSIX paths; see BuildTreeFile for Wine's view).
// Each program defines the ones it uses in a file that the build generates
// for it (tolvar_test_paths in tests/CMakeLists.txt), so that one clone's
// absolute paths stay out of the compile line of every other file: those
// files then come from the compiler cache in any clone.
#pragma once

namespace tolvar::test::built {

const char* UpdateExecutor();    // tolvar_update
const char* E2eProgram();        // tolvar_e2e: the program with tests/e2e/config.yml
const char* PkexecStandIn();     // support/pkexec.cpp
const char* Program();           // tolvar
const char* RsHelper();          // the Rockstar login helper
const char* RsHelperHooks();     // the same with the tests' hooks
const char* FakeLauncher();      // the stand-in for the launcher's sign-in window, test-signed
const char* UnsignedLauncher();  // the same without a signature
const char* ForeignLauncher();   // the same signed by "Someone Else"
const char* Node();              // Node.js, which runs the browser harness
const char* WebAppRenderer();    // tests/webapp/render.mjs

const char* WindowScreenshot();         // where the window test keeps its screenshot
const char* WindowUbsanSuppressions();  // tests/window/ubsan.supp
const char* InventoryMachines();        // tests/unit/testdata/inventory

// A library whose import is missing, that import, its file name, and the
// carried web view library.
const char* NeedsImport();
const char* StubImport();
const char* StubImportName();
const char* WebviewDll();
// A library that notes each load of itself, to plant beside the program
// (tests/e2e/planted_library.cpp).
const char* PlantedLibrary();
// A shared object with one export, for the Linux window's loader.
const char* CarriedLibrary();

}  // namespace tolvar::test::built
