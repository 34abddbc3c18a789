// A loopback download host for the tuned image, for bench/tuned-install:
//
//   tuned_host <archive.tar.gz>
//   tuned_host --tag
//
// serves the current tuned image's manifest at its path and the gzip archive
// it names (whole, or the asked part of a Range request) from memory, prints
// the host's base address (the value of VARNEX_TUNED_IMAGE_URL) on one line
// and serves until its standard input ends. "--tag" prints the tuned tag the
// manifest names and ends.
//
// Plain http: the program accepts that only for a loopback host, and it has
// no setting for a certificate authority of our own. The archive goes out
// as object storage sends it, straight from one buffer (the tests' server
// copies each reply, which would make the host, not the install, the slow
// part of the comparison).

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "internal/installer/images/tuned_install.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/testkit/journey.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--tag") {
    std::cout << varnex::testkit::kTunedImageTag << std::endl;
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: tuned_host <archive.tar.gz> | --tag\n");
    return 2;
  }
  const std::string path = argv[1];
  auto archive = varnex::sys::ReadFile(path);
  if (!archive.ok()) {
    std::fprintf(stderr, "tuned_host: %s\n", archive.error().message().c_str());
    return 1;
  }
  auto digest = varnex::installer::VerifyFileSHA256(path, "");
  if (!digest.ok()) {
    std::fprintf(stderr, "tuned_host: %s\n", digest.error().message().c_str());
    return 1;
  }
  const std::string& body = *archive;

  httplib::Server srv;
  const int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "tuned_host: cannot listen on 127.0.0.1\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string archive_path = "/images/tuned.tar.gz";
  const std::string manifest = varnex::sys::DumpJson(
      {{"schema", 1},
       {"name", "bench"},
       {"archive",
        {{"url", base + archive_path},
         {"sha256", digest->SHA256},
         {"size_bytes", body.size()},
         {"compression", "gzip"}}},
       {"docker", {{"expected_local_tag", varnex::testkit::kTunedImageTag}}}});

  srv.Get(varnex::testkit::kTunedManifestPath,
          [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest, "application/json");
          });
  // The library answers a Range request with 206 and the asked part.
  srv.Get(archive_path, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        body.size(), "application/gzip",
        [&body](size_t offset, size_t length, httplib::DataSink& sink) {
          const size_t n = std::min<size_t>(length, size_t(1) << 20);
          return sink.write(body.data() + offset, n);
        });
  });
  std::thread serving([&] { srv.listen_after_bind(); });
  std::cout << base << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  srv.stop();
  serving.join();
  return 0;
}
