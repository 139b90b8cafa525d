// Where the tests find the shared real inputs (../shared/fixtures from the
// project root), and what a missing one means: a skip on a developer's
// machine without them, a failure under CI (the variable CI set) when
// ../shared is there, so that a fixture lost from it cannot pass unseen.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace testfx {

inline std::string fixture(std::string_view name) {
    return "../shared/fixtures/" + std::string(name);
}

// Whether a missing fixture fails instead of skipping.
inline bool fixtures_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::filesystem::is_directory("../shared");
}

// Whether the fixture file is there; a missing one is recorded as a failure
// when fixtures are required (the test goes on, so a loop over several
// fixtures still checks the others).
inline bool have_fixture(const std::string& path) {
    if (std::filesystem::exists(path)) {
        return true;
    }
    if (fixtures_required()) {
        ADD_FAILURE() << path << " is missing (CI with ../shared present needs every fixture)";
    }
    return false;
}

} // namespace testfx

// Skips the test when the fixture is missing, or fails it when fixtures are
// required. Use at the top of a test body.
#define REQUIRE_FIXTURE(path)                                                                               \
    do {                                                                                                    \
        const std::string zev_fixture_path_ = (path);                                                       \
        if (!::testfx::have_fixture(zev_fixture_path_)) {                                                   \
            if (::testfx::fixtures_required()) {                                                            \
                return;                                                                                     \
            }                                                                                               \
            GTEST_SKIP() << zev_fixture_path_ << " is missing";                                             \
        }                                                                                                   \
    } while (0)

// For a fixture of ../shared found missing by the test itself: skips, or fails
// when fixtures are required. `what` (stream insertions) names the fixture.
#define FIXTURE_MISSING(what)                                                                               \
    do {                                                                                                    \
        if (::testfx::fixtures_required()) {                                                                \
            FAIL() << what << " is missing (CI with ../shared present needs every fixture)";                \
        }                                                                                                   \
        GTEST_SKIP() << what << " is missing";                                                              \
    } while (0)
