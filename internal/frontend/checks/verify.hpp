#pragma once

// The launched-model verification screen: the model the last launch meant
// to serve against the model the live server lists.

#include <string>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct verifyResultMsg {
  probe::VerifyResult result;
};

/// Compares the launch snapshot under `home`'s state root with the model
/// list of `baseURL`, under 8 seconds.
uikit::term::Cmd runVerifyCmd(const std::string& home, const std::string& baseURL);

Lines verifyBody(const probe::VerifyResult& r);
int verifyState(probe::VerifyVerdict v);
Lines renderVerify(const Model& m, int width);

Screen verifyScreen();

}  // namespace varnex::frontend
