#include "internal/probe/verify.hpp"

#include "internal/probe/launch_snapshot.hpp"

namespace varnex::probe {

namespace {

// With no launch recorded, what the server says decides the advice: a start
// is asked for only when nothing answers.
void NoLaunch(const sys::Context& ctx, const std::string& baseURL, VerifyResult& r,
              const std::string& head) {
  r.Verdict = kVerifyNoLaunch;
  r.Models = Models(ctx, baseURL);
  r.LiveModel = r.Models.Model;
  if (r.Models.Success && !r.LiveModel.empty()) {
    r.Note = head + ". A server answers at " + baseURL + " and serves " + r.LiveModel +
             ", but no launch of it is recorded here, so it cannot be compared; Status / live "
             "model says whose it is.";
  } else if (r.Models.Status > 0) {
    r.Note = head + ". A server answers at " + baseURL +
             ", but it lists no model yet; no launch of it is recorded here, so it cannot be "
             "compared.";
  } else {
    r.Note = head + ". Start/load a model first.";
  }
}

}  // namespace

VerifyResult VerifyLaunchedModel(const sys::Context& ctx, const std::string& snapshotPath,
                                 const std::string& baseURL) {
  VerifyResult r;
  r.SnapshotPath = snapshotPath;
  const LaunchSnapshot snap = ReadLaunchSnapshot(snapshotPath);
  r.SnapshotFound = snap.Exists;
  if (snap.Preview) {
    // A preview is no launch: there is nothing the live server should serve,
    // and its values are not shown as a launch's. The server is asked all
    // the same, so that one that serves is never taken for none.
    r.SnapshotPreview = true;
    r.PreviewProfile = snap.PreviewProfile();
    NoLaunch(ctx, baseURL, r, "No launch recorded: " + snap.PreviewNote());
    return r;
  }
  r.Expected = snap.Get("MODEL");
  r.ServedName = snap.Get("SERVED_MODEL_NAME");
  r.Profile = snap.Get("PROFILE_NAME");
  r.Container = snap.Get("CONTAINER_NAME");
  r.Image = snap.Get("IMAGE");
  r.Port = snap.Get("PORT");
  r.TPSize = snap.Get("TP_SIZE");
  r.Quantization = snap.Get("QUANTIZATION");
  r.DType = snap.Get("DTYPE");
  r.EnforceEager = snap.Get("ENFORCE_EAGER");

  if (!snap.Err.empty()) {
    r.Verdict = kVerifyError;
    r.Note = "Launch snapshot unreadable: " + snap.Err + ". Cannot verify.";
    return r;
  }
  if (!snap.Exists) {
    NoLaunch(ctx, baseURL, r, "No launch recorded yet (logs/last_launch.env missing)");
    return r;
  }

  r.Models = Models(ctx, baseURL);
  r.LiveModel = r.Models.Model;
  if (!r.Models.Err.empty()) {
    r.Verdict = kVerifyError;
    r.Note = "GET /v1/models failed: " + r.Models.Err;
    return r;
  }
  if (!r.Models.Success) {
    r.Verdict = kVerifyError;
    r.Note = "GET /v1/models returned an unexpected HTTP status; cannot read the live model.";
    return r;
  }
  if (r.Expected.empty()) {
    r.Verdict = kVerifyUndetermined;
    r.Note = "Launch snapshot has no MODEL field; cannot determine the intended model.";
    return r;
  }
  if (r.LiveModel.empty()) {
    r.Verdict = kVerifyUndetermined;
    r.Note = "Server reports no live model on /v1/models — it may still be loading.";
    return r;
  }
  if (r.LiveModel == r.Expected || (!r.ServedName.empty() && r.LiveModel == r.ServedName)) {
    r.Verdict = kVerifyMatch;
    r.Note = "Live model matches the intended launch model.";
    return r;
  }
  r.Verdict = kVerifyMismatch;
  r.Note = "Live server is NOT serving the intended launch model.";
  return r;
}

}  // namespace varnex::probe
