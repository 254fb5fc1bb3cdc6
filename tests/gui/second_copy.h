// A second copy of the program on the same school folder, for the tests that
// need two stations at once: the window tests' binary started again with
// "--segunda-copia FOLDER LEGAJO TEXT" signs in as the teacher with D.N.I.
// 25987654, types TEXT into the annual mark of the student with that legajo,
// presses Enter and closes its window. Exit status 0: saved without a
// message; otherwise the messages it met are on its standard error.
#pragma once

namespace kamo::testing {

inline constexpr const char* kSecondCopyFlag = "--segunda-copia";

int RunSecondCopy(int argc, char** argv);

}  // namespace kamo::testing
