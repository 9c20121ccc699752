// Runs Debian's Python with a short script and returns what it printed: the
// independent oracle for digests and character set tables.
#pragma once
#include <string>

#include "tests/support/python.h"

namespace korv::oracle {

// Empty when Python cannot be started or the script fails.
inline std::string RunPython(const std::string& script) {
  const korvtest::ProcessResult r = korvtest::RunPythonScript(script);
  return r.started && r.status == 0 ? r.out : std::string();
}

}  // namespace korv::oracle
