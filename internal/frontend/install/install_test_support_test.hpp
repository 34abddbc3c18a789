#pragma once

// Shared by the installer screens' tests: the check screens' card readers
// and model, and a command run for its message.

#include "internal/frontend/checks/checks_test_support_test.hpp"

namespace varnex::frontend::insttest {

using testing::CardBody;
using testing::FirstWidth;
using testing::Shows;

inline Model InstModel(int width = 120, int height = 40) { return testing::CheckModel(width, height); }

/// Runs a command and returns its message (nullopt for none).
inline uikit::term::Msg RunCmd(const uikit::term::Cmd& c) { return c.run()(); }

}  // namespace varnex::frontend::insttest
