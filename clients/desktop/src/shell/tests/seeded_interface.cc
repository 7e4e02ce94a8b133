/*
 * Builds a servable page folder by copying a built interface and adding a script that fills local
 * storage before the interface reads it.
 */
#include "clients/desktop/src/shell/tests/seeded_interface.h"

#include <fstream>
#include <iterator>

namespace zelk::desktop::testing {

std::filesystem::path SeededInterface(const TempHome& home, const std::filesystem::path& index,
                                      const nlohmann::json& state, const std::string& script) {
  const std::filesystem::path page = home.Path() / "page";
  // Clears an earlier copy, since the recursive copy below throws on files that already exist.
  std::filesystem::remove_all(page);
  std::filesystem::copy(index.parent_path(), page, std::filesystem::copy_options::recursive);
  std::string html;
  {
    std::ifstream in(page / "index.html", std::ios::binary);
    html.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t head = html.find("<head>");
  // 6 is the length of the head tag, so the seed becomes its first child and, being a classic
  // script, runs before deferred modules.
  if (head != std::string::npos) html.insert(head + 6, "<script src=\"./seed.js\"></script>");
  std::ofstream(page / "index.html", std::ios::trunc) << html;
  // Dumping twice turns the document into a quoted, escaped JavaScript string: {"a":1} becomes
  // "{\"a\":1}".
  std::ofstream(page / "seed.js", std::ios::trunc)
      << "localStorage.setItem('zelk_desktop_state_v1', "
      << nlohmann::json(state.dump()).dump() << ");\n"
      << script;
  return page;
}

nlohmann::json OneWalletState(const std::string& gateway, const std::string& address) {
  // The extra braces around the wallet make a one-element array, not an object.
  return {{"chainUrl", gateway},
          {"testnetUrl", gateway},
          {"language", "en"},
          {"wallets",
           {{{"id", "w1"},
             {"name", "Main Wallet"},
             {"address", address},
             {"privateKey", ""},
             {"createdAt", 1700000000000}}}}};
}

}  // namespace zelk::desktop::testing
