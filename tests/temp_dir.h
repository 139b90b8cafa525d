// The one temporary-folder helper of the tests: a fresh folder under the
// system's temporary folder, removed with its contents when the helper goes.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testutil {

struct TempDir {
    std::filesystem::path path;

    // `prefix` names the folder (prefix-XXXXXX), to tell tests' leftovers
    // apart. A folder that cannot be made fails the test that asked for it.
    explicit TempDir(std::string_view prefix = "zev-test") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder from " + tmpl);
        }
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of a file in the folder.
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::string at(const std::string& name) const { return file(name); }
    // The names of the folder's entries, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The same after writing `bytes` to it (created or replaced).
    std::string file(const std::string& name, std::string_view bytes) const {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

} // namespace testutil
