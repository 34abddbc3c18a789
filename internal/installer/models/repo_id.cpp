/*
 * Reports the first rule an id breaks, or returns the id trimmed. ValidateRepoID strips the white
 * space, Fault splits at the slash, and PartFault judges the owner before the name. The two
 * helpers pass back a reason as text, where an empty string means no fault, and ValidateRepoID
 * turns that into a value or an error.
 */
#include "internal/installer/models/repo_id.hpp"

#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// What is wrong with one part ("owner" or "name"); "" when nothing is.
std::string PartFault(std::string_view part, std::string_view which) {
  const std::string w(which);
  // This test comes first because front() and back() below are undefined on an empty view.
  if (part.empty()) return "the " + w + " is empty";
  if (part.size() > kRepoIDPartMax) return "the " + w + " is longer than 96 characters";
  if (!sys::AllOf(part, "-_.")) {
    return "the " + w + " holds a character other than letters, digits, \"-\", \"_\" and \".\"";
  }
  if (part.front() == '-' || part.front() == '.') return "the " + w + " starts with \"-\" or \".\"";
  if (part.back() == '-' || part.back() == '.') return "the " + w + " ends with \"-\" or \".\"";
  if (part.find("--") != std::string_view::npos) return "the " + w + " holds \"--\"";
  if (part.find("..") != std::string_view::npos) return "the " + w + " holds \"..\"";
  return "";
}

std::string Fault(std::string_view id) {
  if (id.empty()) return "it is empty";
  const size_t slash = id.find('/');
  if (slash == std::string_view::npos) return "it is not owner/name";
  // Counted before the parts are judged, so "a//b" is refused for its second slash, not for a name
  // that starts with one.
  if (id.find('/', slash + 1) != std::string_view::npos) return "it holds more than one \"/\"";
  if (std::string f = PartFault(id.substr(0, slash), "owner"); !f.empty()) return f;
  return PartFault(id.substr(slash + 1), "name");
}

}  // namespace

sys::Result<std::string> ValidateRepoID(std::string_view id) {
  const std::string_view trimmed = sys::TrimSpace(id);
  const std::string fault = Fault(trimmed);
  if (fault.empty()) return std::string(trimmed);
  return sys::Error("invalid repository id " + sys::Quote(id) + ": " + fault + " (" +
                    std::string(kRepoIDRule) + ")");
}

}  // namespace varnex::installer
