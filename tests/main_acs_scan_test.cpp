// ACS special pre-scan over hand-assembled modules in the plain (4-byte
// opcodes and operands) and compact ("little") encodings.
#include "conv/main.h"
#include "conv/main/acs_scan.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "acs_fixture.h"
#include "conv/tables.h"
#include "fixture_paths.h"

using conv::acs::Module;
using conv::main::acs_specials;
using conv::main::AcsCall;

namespace {

int64_t opnum(const std::string& name) {
    for (const auto& [k, v] : conv::tables::ACS_OPCODES.dict()) {
        if (v.at(0).str() == name) {
            return k.i();
        }
    }
    ADD_FAILURE() << "no opcode " << name;
    return -1;
}

// A tiny assembler: opcodes and operands in the module's encoding.
struct Asm {
    bool little;
    std::string b;

    explicit Asm(bool compact = false) : little(compact) {}

    size_t pos() const { return b.size(); }
    Asm& byte(int64_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Asm& word(int64_t v) {
        for (int i = 0; i < 4; ++i) {
            byte(v >> (8 * i));
        }
        return *this;
    }
    Asm& op(const std::string& name) {
        int64_t n = opnum(name);
        if (!little) {
            return word(n);
        }
        if (n >= 240) {
            return byte(240 + (n - 240) / 256).byte((n - 240) % 256);
        }
        return byte(n);
    }
    // "b" operand: a byte in compact modules, else a word.
    Asm& bop(int64_t v) { return little ? byte(v) : word(v); }
    Asm& push(int64_t v) { return op("PUSHNUMBER").word(v); }
    // Patches a word written earlier (a forward jump target).
    void patch(size_t at, int64_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    }
};

Module module(const Asm& a, std::vector<int64_t> scripts, std::vector<int64_t> funcs = {}) {
    Module m;
    m.name = "MAP01";
    m.code = a.b;
    m.format = a.little ? "little" : "enhanced";
    m.code_end = a.b.size();
    for (int64_t s : scripts) {
        conv::acs::Script sc;
        sc.address = s;
        m.scripts.push_back(sc);
    }
    for (int64_t f : funcs) {
        conv::acs::Func fn;
        fn.address = f;
        m.funcs.push_back(fn);
    }
    return m;
}

AcsCall call(int64_t special, std::vector<int64_t> args) {
    args.resize(6, 0);
    return {special, args};
}

std::vector<AcsCall> scan_ok(const std::vector<Module>& mods) {
    auto r = acs_specials(mods);
    if (!r) {
        ADD_FAILURE() << "scan failed: " << r.error();
        return {};
    }
    return *r;
}

} // namespace

TEST(AcsScan, ConstantsBeforeSpecials) {
    struct Row {
        const char* what;
        Asm code;
        std::vector<AcsCall> want;
    };
    std::vector<Row> rows;
    {
        Asm a;
        a.push(5).push(7).op("LSPEC2").bop(80).op("TERMINATE");
        rows.push_back({"two constants", a, {call(80, {5, 7})}});
    }
    {
        // Too few constants records nothing and empties the stack: the 6
        // pushed next is alone again at the second LSPEC2.
        Asm a;
        a.push(5).op("LSPEC2").bop(80).push(6).op("LSPEC2").bop(81).op("TERMINATE");
        rows.push_back({"too few constants", a, {}});
    }
    {
        Asm a;
        a.push(5).op("ADD").op("LSPEC1").bop(80).op("TERMINATE");
        rows.push_back({"other opcode empties the stack", a, {}});
    }
    {
        Asm a;
        a.push(5).op("PUSHSCRIPTVAR").bop(0).op("LSPEC1").bop(80).op("TERMINATE");
        rows.push_back({"variable push is not a constant", a, {}});
    }
    {
        // The top n constants, in push order.
        Asm a;
        a.push(1).push(2).push(-3).op("LSPEC2").bop(70).op("TERMINATE");
        rows.push_back({"top constants", a, {call(70, {2, -3})}});
    }
    {
        Asm a;
        a.push(1).push(2).push(3).push(4).push(5).push(6).op("LSPEC6").bop(9).op("TERMINATE");
        rows.push_back({"six constants", a, {call(9, {1, 2, 3, 4, 5, 6})}});
    }
    {
        Asm a;
        a.op("LSPEC2DIRECT").bop(80).word(1).word(-2).op("LSPEC6DIRECT").bop(81);
        for (int i = 1; i <= 6; ++i) {
            a.word(i * 10);
        }
        a.op("TERMINATE");
        rows.push_back({"direct specials", a, {call(80, {1, -2}), call(81, {10, 20, 30, 40, 50, 60})}});
    }
    {
        Asm a;
        a.push(1).push(2).push(3).push(4).push(5).op("LSPEC5EX").op("LSPEC5RESULT").bop(7).op("TERMINATE");
        rows.push_back({"other special opcodes", a, {}});
    }
    {
        Asm a{true};
        a.op("LSPEC3DIRECTB").byte(80).byte(1).byte(2).byte(3).op("TERMINATE");
        rows.push_back({"compact direct bytes", a, {call(80, {1, 2, 3})}});
    }
    {
        Asm a{true};
        a.op("PUSHBYTES").byte(3).byte(1).byte(2).byte(250).op("LSPEC3").byte(90);
        a.op("PUSH2BYTES").byte(4).byte(5).op("PUSHBYTE").byte(6).op("LSPEC3").byte(91).op("TERMINATE");
        rows.push_back({"compact byte pushes", a, {call(90, {1, 2, 250}), call(91, {4, 5, 6})}});
    }
    {
        // 240 and above start a two-byte opcode: 240, 16 is CASEGOTOSORTED,
        // whose only case leads to the special.
        Asm a{true};
        a.op("PUSHBYTE").byte(3);
        ASSERT_EQ(a.pos(), 2u);
        a.byte(240).byte(16).word(1).word(3);
        size_t target = a.pos();
        a.word(0).op("TERMINATE");
        size_t at = a.pos();
        a.op("LSPEC1DIRECTB").byte(50).byte(1).op("TERMINATE");
        a.patch(target, static_cast<int64_t>(at));
        rows.push_back({"compact two-byte opcode", a, {call(50, {1})}});
    }
    for (Row& r : rows) {
        EXPECT_EQ(scan_ok({module(r.code, {0})}), r.want) << r.what;
    }
}

TEST(AcsScan, JumpsAndEntryPoints) {
    struct Row {
        const char* what;
        Asm code;
        std::vector<int64_t> scripts;
        std::vector<int64_t> funcs;
        std::vector<AcsCall> want;
    };
    std::vector<Row> rows;
    {
        // Both sides of a branch; the branch target is walked after the
        // fall-through path ends.
        Asm a;
        a.push(0).op("IFGOTO");
        size_t t = a.pos();
        a.word(0).op("LSPEC1DIRECT").bop(10).word(1).op("TERMINATE");
        a.patch(t, static_cast<int64_t>(a.pos()));
        a.op("LSPEC1DIRECT").bop(20).word(2).op("TERMINATE");
        rows.push_back({"branch", a, {0}, {}, {call(10, {1}), call(20, {2})}});
    }
    {
        // Code after a GOTO is not reached; a GOTO back to the start of its
        // own walk ends at once; two scripts at one address walk once.
        Asm a;
        a.op("GOTO");
        size_t t = a.pos();
        a.word(0).op("LSPEC1DIRECT").bop(99).word(9);
        a.patch(t, static_cast<int64_t>(a.pos()));
        a.op("LSPEC1DIRECT").bop(20).word(2).op("GOTO").word(0);
        rows.push_back({"goto", a, {0, 0}, {}, {call(20, {2})}});
    }
    {
        // Two branches to one target: walked once.
        Asm a;
        a.push(0).op("IFNOTGOTO");
        size_t t1 = a.pos();
        a.word(0).push(0).op("IFGOTO");
        size_t t2 = a.pos();
        a.word(0).op("TERMINATE");
        int64_t target = static_cast<int64_t>(a.pos());
        a.patch(t1, target);
        a.patch(t2, target);
        a.op("LSPEC1DIRECT").bop(30).word(3).op("RETURNVOID");
        rows.push_back({"shared target", a, {0}, {}, {call(30, {3})}});
    }
    {
        // CASEGOTO jumps to its second operand.
        Asm a;
        a.push(4).op("CASEGOTO").word(4);
        size_t t = a.pos();
        a.word(0).op("DROP").op("RESTART");
        a.patch(t, static_cast<int64_t>(a.pos()));
        a.op("LSPEC1DIRECT").bop(40).word(4).op("RETURNVAL");
        rows.push_back({"case goto", a, {0}, {}, {call(40, {4})}});
    }
    {
        // The sorted table starts at the next multiple of 4; every target is
        // walked, the last pushed first.
        Asm a;
        a.op("CASEGOTOSORTED").word(2).word(1);
        size_t t1 = a.pos();
        a.word(0).word(2);
        size_t t2 = a.pos();
        a.word(0).op("TERMINATE");
        a.patch(t1, static_cast<int64_t>(a.pos()));
        a.op("LSPEC1DIRECT").bop(51).word(1).op("TERMINATE");
        a.patch(t2, static_cast<int64_t>(a.pos()));
        a.op("LSPEC1DIRECT").bop(52).word(2).op("TERMINATE");
        rows.push_back({"sorted cases", a, {0}, {}, {call(52, {2}), call(51, {1})}});
    }
    {
        // Functions are entry points after the scripts, except imported ones
        // (address 0): the special at 0 is not reached.
        Asm a;
        a.op("LSPEC1DIRECT").bop(60).word(0).op("TERMINATE");
        int64_t f = static_cast<int64_t>(a.pos());
        a.op("LSPEC1DIRECT").bop(61).word(1).op("RETURNVOID");
        int64_t s = static_cast<int64_t>(a.pos());
        a.op("LSPEC1DIRECT").bop(62).word(2).op("TERMINATE");
        rows.push_back({"functions", a, {s}, {0, f}, {call(62, {2}), call(61, {1})}});
    }
    {
        // A negative target counts from the end: -4 in a 100-byte module is
        // position 96.
        Asm a{true};
        a.op("GOTO").word(-4);
        while (a.pos() < 96) {
            a.op("NOP");
        }
        a.op("LSPEC1DIRECTB").byte(70).byte(7).op("TERMINATE");
        EXPECT_EQ(a.pos(), 100u);
        rows.push_back({"negative target", a, {0}, {}, {call(70, {7})}});
    }
    {
        // A backward-moving sorted table (negative count) loops forever; the
        // step limit ends that walk and the next entry point still runs.
        Asm a{true};
        a.op("CASEGOTOSORTED").byte(0).byte(0).word(-1);
        int64_t s = static_cast<int64_t>(a.pos());
        a.op("LSPEC1DIRECTB").byte(80).byte(8).op("TERMINATE");
        rows.push_back({"step limit", a, {0, s}, {}, {call(80, {8})}});
    }
    {
        // An unknown opcode ends the walk quietly.
        Asm a;
        a.word(9999).op("LSPEC1DIRECT").bop(1).word(1);
        int64_t s = static_cast<int64_t>(a.pos());
        a.op("LSPEC1DIRECT").bop(90).word(9).op("TERMINATE");
        rows.push_back({"unknown opcode", a, {0, s}, {}, {call(90, {9})}});
    }
    for (Row& r : rows) {
        EXPECT_EQ(scan_ok({module(r.code, r.scripts, r.funcs)}), r.want) << r.what;
    }
}

TEST(AcsScan, ModulesInOrderEachWithItsOwnVisitedSet) {
    Asm a;
    a.op("LSPEC1DIRECT").bop(1).word(1).op("TERMINATE");
    Asm b;
    b.op("LSPEC1DIRECT").bop(2).word(2).op("TERMINATE");
    EXPECT_EQ(scan_ok({module(a, {0}), module(b, {0}), module(a, {0})}),
              (std::vector<AcsCall>{call(1, {1}), call(2, {2}), call(1, {1})}));
    EXPECT_TRUE(scan_ok({}).empty());
}

TEST(AcsScan, CodeEndStopsTheWalk) {
    Asm a;
    a.op("LSPEC1DIRECT").bop(1).word(1);
    size_t end = a.pos();
    a.op("LSPEC1DIRECT").bop(2).word(2).op("TERMINATE");
    Module m = module(a, {0});
    m.code_end = end;
    EXPECT_EQ(scan_ok({m}), (std::vector<AcsCall>{call(1, {1})}));
    // A script that starts past the code end walks nothing.
    m.scripts[0].address = static_cast<int64_t>(end);
    EXPECT_TRUE(scan_ok({m}).empty());
}

TEST(AcsScan, Errors) {
    struct Row {
        const char* what;
        Module m;
        std::string want;
    };
    std::vector<Row> rows;
    {
        Asm a;
        a.byte(3).byte(0);
        rows.push_back({"cut opcode", module(a, {0}),
                        "unpack_from requires a buffer of at least 4 bytes (2 available)"});
    }
    {
        Asm a;
        a.op("PUSHNUMBER").byte(1).byte(2);
        rows.push_back({"cut word operand", module(a, {0}),
                        "unpack_from requires a buffer of at least 8 bytes (6 available)"});
    }
    {
        Asm a{true};
        a.op("PUSHBYTE");
        rows.push_back({"cut byte operand", module(a, {0}), "index out of range"});
    }
    {
        Asm a{true};
        a.op("PUSHBYTES");
        rows.push_back({"missing byte count", module(a, {0}), "index out of range"});
    }
    {
        Asm a{true};
        a.op("CALLFUNC").byte(1).byte(0);
        rows.push_back({"cut half-word operand", module(a, {0}),
                        "unpack_from requires a buffer of at least 5 bytes (4 available)"});
    }
    {
        Asm a{true};
        a.op("CASEGOTOSORTED").byte(0).byte(0).word(3).word(1).word(2);
        rows.push_back({"cut case table", module(a, {0}),
                        "unpack_from requires a buffer of at least 20 bytes (16 available)"});
    }
    {
        // The code end may lie past the lump; a position between the two is
        // an error, not the end of the walk.
        Asm a;
        a.op("NOP");
        Module m = module(a, {0});
        m.code_end = 100;
        rows.push_back({"position past the lump", m, "index out of range"});
    }
    {
        Asm a;
        a.op("GOTO").word(-9);
        rows.push_back({"target before the start", module(a, {0}), "index out of range"});
    }
    for (Row& r : rows) {
        auto res = acs_specials({r.m});
        ASSERT_FALSE(res) << r.what;
        EXPECT_EQ(res.error(), r.want) << r.what;
    }
    // A two-byte opcode cut by the end of the code only ends the walk.
    Asm a{true};
    a.byte(240);
    Module m = module(a, {0});
    EXPECT_TRUE(scan_ok({m}).empty());
}

TEST(AcsScan, EveryTruncationGivesAFixedErrorOrFewerCalls) {
    for (bool little : {false, true}) {
        Asm a{little};
        a.push(1).push(2).op("LSPEC2").bop(10).op("PUSHBYTE").byte(3).op("LSPEC1").bop(11);
        a.op("CASEGOTOSORTED");
        while (a.pos() % 4 != 0) {
            a.byte(0);
        }
        a.word(1).word(5);
        size_t t = a.pos();
        a.word(0).op("TERMINATE");
        a.patch(t, static_cast<int64_t>(a.pos()));
        a.op("LSPEC2DIRECT").bop(12).word(4).word(5).op("TERMINATE");
        Module full = module(a, {0});
        std::vector<AcsCall> all = scan_ok({full});
        ASSERT_EQ(all, (std::vector<AcsCall>{call(10, {1, 2}), call(11, {3}), call(12, {4, 5})})) << little;
        for (size_t n = 0; n < full.code.size(); ++n) {
            Module m = full;
            m.code.resize(n);
            auto r = acs_specials({m});
            if (r) {
                ASSERT_LE(r->size(), all.size()) << n;
                EXPECT_TRUE(std::equal(r->begin(), r->end(), all.begin())) << n;
                continue;
            }
            const std::string& e = r.error();
            bool fixed =
                e == "index out of range" || (e.starts_with("unpack_from requires a buffer of at least ") &&
                                              e.ends_with(" bytes (" + std::to_string(n) + " available)"));
            EXPECT_TRUE(fixed) << n << ": " << e;
        }
    }
}

TEST(AcsScan, RealModulesOfAMod) {
    REQUIRE_FIXTURE(testfx::fixture("light.pk3"));
    std::optional<std::string> b1 = acs_fixture::light_behavior("map01");
    std::optional<std::string> b2 = acs_fixture::light_behavior("map02");
    ASSERT_TRUE(b1 && b2) << "light.pk3 holds no maps/map01.wad and maps/map02.wad with BEHAVIOR";
    conv::acs::AcsResult<Module> m1 = conv::acs::read_module("MAP01", *b1);
    conv::acs::AcsResult<Module> m2 = conv::acs::read_module("MAP02", *b2);
    ASSERT_TRUE(m1 && m2);
    // MAP01's script 1 sets two lights and a sector from constants
    // (PUSH2BYTES, LSPEC2; PUSH3BYTES, LSPEC3); script -3 takes its light
    // level from a script variable, which is no constant. MAP02's one script
    // calls special 233 with a pushed byte.
    EXPECT_EQ(scan_ok({*m1, *m2}), (std::vector<AcsCall>{call(112, {1, 128}), call(112, {2, 128}),
                                                         call(194, {2, 0, 28}), call(233, {2})}));
}

TEST(AcsScan, LoopingCaseTableKeepsTheWorkListSmall) {
    // A compact module whose walk loops (a sorted table with a negative count
    // jumps back to 0) through a 1000-case table until the step limit: the
    // same 1000 targets are pushed 50,000 times over. They lie past the code
    // end, so each is walked once and ends at once.
    constexpr int64_t cases = 1000;
    Asm a(true);
    a.op("CASEGOTOSORTED").byte(0).byte(0).word(cases);
    for (int64_t i = 0; i < cases; ++i) {
        a.word(i).word(1000000 + i);
    }
    int64_t back = static_cast<int64_t>(a.pos());
    ASSERT_EQ(back % 8, 0);
    a.op("CASEGOTOSORTED").byte(0).byte(0).word(-(back + 8) / 8);
    int64_t s = static_cast<int64_t>(a.pos());
    a.op("LSPEC1DIRECTB").byte(7).byte(1).op("TERMINATE");
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(scan_ok({module(a, {0, s})}), (std::vector<AcsCall>{call(7, {1})}));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // A plain stack would hold 50 million entries (400 MB and more).
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak grew by " << after.ru_maxrss << " KiB";
}
