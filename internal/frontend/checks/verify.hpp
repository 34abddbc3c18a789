#pragma once

// The launched-model verification screen: the model the last launch meant
// to serve against the model the live server lists.

#include <string>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct verifyResultMsg {
  probe::VerifyResult result;
  std::string servedBy;  ///< runtimeops::ServedBy of the port; "" when no server answered
};

/// Compares the launch snapshot under `home`'s state root with the model
/// list of `baseURL`, under 8 seconds; when a server answered there, says
/// whose it is as Status does (runtimeops::ServedBy of `port` through
/// `read`; nothing without a runner).
uikit::term::Cmd runVerifyCmd(const std::string& home, const std::string& baseURL,
                              std::shared_ptr<const installer::Runner> read = nullptr,
                              int port = 0);

/// The body of a result; `served_by` (who serves the port asked) is shown
/// when not empty.
Lines verifyBody(const probe::VerifyResult& r, const std::string& served_by = "");
int verifyState(probe::VerifyVerdict v);
Lines renderVerify(const Model& m, int width);

Screen verifyScreen();

}  // namespace varnex::frontend
