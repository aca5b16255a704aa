// The licence agreement of a bundle: its template and the text composed for
// the products being installed.
#include <algorithm>

#include "base/file_operations.h"
#include "config/bundle.h"
#include "config/xml_values.h"
#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::config {

const char* const kNoRedistributablesNotice = "None of the files of this product may be redistributed.";

namespace {

bool ContainsText(const std::vector<std::string>& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return SameText(s, text); });
}

void SortCaseless(std::vector<std::string>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return LowerCase(a) < LowerCase(b); });
}

// Lines joined with CR LF, each line ended by CR LF.
std::string JoinWithEnds(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string JoinTrimmed(const std::vector<std::string>& lines) {
  std::string out = JoinList(lines, "\r\n");
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.erase(out.size() - 2);
  return out;
}

// Every occurrence of `what`, in any letter case, replaced by `with`.
std::string ReplaceCaseless(const std::string& text, const std::string& what, const std::string& with) {
  std::string lowerText = LowerCase(text);
  std::string lowerWhat = LowerCase(what);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = lowerText.find(lowerWhat, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += with;
    pos = hit + what.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

bool TBundle::LoadEula(const pugi::xml_node& setup, int32_t language) {
  std::string text = LocalizedText(setup, names::Setup_Eula, language);
  if (text.empty()) base::ReportError("Cannot load EULA");
  EulaLines = SplitLines(text);
  return !text.empty();
}

void TBundle::ComposeEula(const std::vector<TProduct*>& products, std::vector<std::string>& lines) const {
  std::vector<std::string> names;
  for (const TProduct* product : products) {
    std::string name = product->EulaProductName();
    if (!name.empty() && !ContainsText(names, name)) names.push_back(name);
  }
  SortCaseless(names);
  lines = SplitLines(ReplaceCaseless(JoinWithEnds(EulaLines), "{ProductName}", JoinTrimmed(names)));

  std::vector<std::string> masks;
  for (const TProduct* product : products) product->AddRedistributables(masks);
  SortCaseless(masks);
  if (masks.empty()) masks.push_back(kNoRedistributablesNotice);
  lines = SplitLines(ReplaceCaseless(JoinWithEnds(lines), "{Redistributable}", JoinTrimmed(masks)));
}

std::string TBundle::EulaText(const std::vector<TProduct*>& products) const {
  std::vector<std::string> lines;
  ComposeEula(products, lines);
  return JoinWithEnds(lines);
}

void TBundle::WriteEulaFile(const std::vector<TProduct*>& products, const std::string& path) const {
  std::vector<std::string> lines;
  ComposeEula(products, lines);
  base::WriteWholeFile(path, "\xEF\xBB\xBF" + JoinWithEnds(lines));
}

std::string EulaTextForWizard(const TBundle& bundle, bool flag) {
  std::vector<TProduct*> products;
  bundle.Libraries->CollectProducts(products, flag);
  if (flag && products.empty()) return std::string();
  return bundle.EulaText(products);
}

}  // namespace vt::config
