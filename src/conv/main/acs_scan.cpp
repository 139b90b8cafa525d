// ACS special pre-scan: follows the p-code of a map's modules path by path and
// records the line specials whose arguments are constants, so that level
// conversion can prepare what the scripts will move.
#include "conv/main/acs_scan.h"

#include <unordered_map>
#include <unordered_set>

#include "conv/acs.h"
#include "conv/py.h"
#include "conv/tables.h"

namespace conv::main {

namespace {

constexpr int64_t STEP_LIMIT = 100000;
// Compact modules encode opcodes up to 240 + 15 * 256 + 255.
constexpr size_t OPCODE_SLOTS = 1 << 16;

enum class Effect { None, PushOne, PushAll, SpecDirect, SpecStack };
enum class Flow { Next, Goto, Branch, CaseGoto, CaseSorted, End };
enum class Layout { Letters, PushBytes, CaseSorted };

struct OpInfo {
    bool known = false;
    Effect effect = Effect::None;
    Flow flow = Flow::Next;
    Layout layout = Layout::Letters;
    std::string letters;
    size_t stack_args = 0; // LSPECn: how many constants it takes
};

OpInfo classify(const std::string& name, const std::string& kinds) {
    OpInfo op;
    op.known = true;
    if (kinds == "pushbytes") {
        op.layout = Layout::PushBytes;
    } else if (kinds == "casesorted") {
        op.layout = Layout::CaseSorted;
    } else {
        op.letters = kinds;
    }
    std::string_view n = name;
    if (n == "PUSHNUMBER") {
        op.effect = Effect::PushOne;
    } else if (n == "PUSHBYTE" || (n.starts_with("PUSH") && n.ends_with("BYTES"))) {
        op.effect = Effect::PushAll;
    } else if (n.starts_with("LSPEC") && n.find("DIRECT") != std::string_view::npos) {
        op.effect = Effect::SpecDirect;
    } else if (n.size() == 6 && n.starts_with("LSPEC") && n[5] >= '0' && n[5] <= '9') {
        op.effect = Effect::SpecStack;
        op.stack_args = static_cast<size_t>(n[5] - '0');
    }
    if (n == "GOTO") {
        op.flow = Flow::Goto;
    } else if (n == "IFGOTO" || n == "IFNOTGOTO") {
        op.flow = Flow::Branch;
    } else if (n == "CASEGOTO") {
        op.flow = Flow::CaseGoto;
    } else if (n == "CASEGOTOSORTED") {
        op.flow = Flow::CaseSorted;
    } else if (n == "TERMINATE" || n == "RETURNVOID" || n == "RETURNVAL" || n == "RESTART") {
        op.flow = Flow::End;
    }
    return op;
}

// The built-in opcode table, decoded once per scan into a direct lookup; a
// later row for the same opcode replaces an earlier one.
std::vector<OpInfo> opcode_lookup() {
    std::vector<OpInfo> ops(OPCODE_SLOTS);
    for (const auto& [key, row] : conv::tables::ACS_OPCODES.dict()) {
        int64_t k = key.i();
        if (k < 0 || static_cast<uint64_t>(k) >= OPCODE_SLOTS) {
            fatal("ACS opcode table: opcode " + conv::py::itos(k) + " out of range");
        }
        ops[static_cast<size_t>(k)] = classify(row.at(0).str(), row.at(1).str());
    }
    return ops;
}

Err short_read(size_t end, size_t len) {
    return err("unpack_from requires a buffer of at least " + conv::py::utos(end) + " bytes (" +
               conv::py::utos(len) + " available)");
}

// Bounds-checked little-endian reads over one module's code.
struct Code {
    const std::string& bytes;

    size_t size() const { return bytes.size(); }
    uint8_t byte(size_t i) const { return static_cast<uint8_t>(bytes[i]); }

    Result<int64_t> u8(size_t pos) const {
        if (pos >= size()) {
            return err("index out of range");
        }
        return static_cast<int64_t>(byte(pos));
    }
    Result<int64_t> i16(size_t pos) const {
        if (pos > size() || size() - pos < 2) {
            return short_read(pos + 2, size());
        }
        return static_cast<int64_t>(static_cast<int16_t>(byte(pos) | byte(pos + 1) << 8));
    }
    Result<uint32_t> u32(size_t pos) const {
        if (pos > size() || size() - pos < 4) {
            return short_read(pos + 4, size());
        }
        return static_cast<uint32_t>(byte(pos)) | static_cast<uint32_t>(byte(pos + 1)) << 8 |
               static_cast<uint32_t>(byte(pos + 2)) << 16 | static_cast<uint32_t>(byte(pos + 3)) << 24;
    }
    Result<int64_t> i32(size_t pos) const {
        uint32_t u = TRY(u32(pos));
        return static_cast<int64_t>(static_cast<int32_t>(u));
    }
};

struct Scan {
    const std::vector<OpInfo>& ops;
    Code code;
    uint64_t code_end;
    bool little;
    std::unordered_set<int64_t> visited;
    // Work stack of (position, push stamp). A position is walked at its
    // topmost push; older pushes of it are dead and may be dropped.
    std::vector<std::pair<int64_t, uint64_t>> work;
    std::unordered_map<int64_t, uint64_t> latest;
    uint64_t stamp = 0;
    std::vector<AcsCall> calls;
};

// Pushes a jump target. A looping walk may push the same case table's targets
// on every pass (up to the step limit); keeping only the topmost push of each
// position bounds the stack by the number of distinct targets and walks the
// positions in the same order as a plain stack would.
void push_target(Scan& s, int64_t p) {
    if (s.visited.count(p) != 0) {
        return;
    }
    uint64_t& st = s.latest[p];
    st = ++s.stamp;
    s.work.emplace_back(p, st);
    if (s.work.size() > 2 * s.latest.size() + 4096) {
        std::erase_if(s.work, [&](const std::pair<int64_t, uint64_t>& e) {
            auto it = s.latest.find(e.first);
            return it == s.latest.end() || it->second != e.second;
        });
    }
}

void record(Scan& s, int64_t special, std::vector<int64_t> args) {
    if (args.size() < 6) {
        args.resize(6, 0);
    }
    s.calls.emplace_back(special, std::move(args));
}

// Decodes the operands at pos into `out`; returns the position after them.
// For the sorted case table the operands are the (value, target) pairs, and
// the targets go into `targets`.
Result<int64_t> operands(const Scan& s, const OpInfo& op, int64_t pos, std::vector<int64_t>& out,
                         std::vector<int64_t>& targets) {
    const Code& c = s.code;
    switch (op.layout) {
    case Layout::PushBytes: {
        int64_t n = TRY(c.u8(static_cast<size_t>(pos)));
        int64_t from = pos + 1;
        int64_t to = std::min<int64_t>(from + n, static_cast<int64_t>(c.size()));
        for (int64_t i = from; i < to; ++i) {
            out.push_back(c.byte(static_cast<size_t>(i)));
        }
        return from + n;
    }
    case Layout::CaseSorted: {
        int64_t at = (pos + 3) / 4 * 4;
        int64_t n = TRY(c.i32(static_cast<size_t>(at)));
        for (int64_t i = 0; i < n; ++i) {
            int64_t value = TRY(c.i32(static_cast<size_t>(at + 4 + 8 * i)));
            int64_t target = TRY(c.i32(static_cast<size_t>(at + 8 + 8 * i)));
            out.push_back(value);
            targets.push_back(target);
        }
        return at + 4 + 8 * n;
    }
    case Layout::Letters:
        break;
    }
    for (char k : op.letters) {
        size_t at = static_cast<size_t>(pos);
        if (k == 'B' || (k == 'b' && s.little)) {
            out.push_back(TRY(c.u8(at)));
            pos += 1;
        } else if (k == 's' && s.little) {
            out.push_back(TRY(c.i16(at)));
            pos += 2;
        } else {
            out.push_back(TRY(c.i32(at)));
            pos += 4;
        }
    }
    return pos;
}

// One walk from a start position, with an empty constant stack.
Status walk(Scan& s, int64_t start) {
    const int64_t len = static_cast<int64_t>(s.code.size());
    std::vector<int64_t> consts;
    std::vector<int64_t> args;
    std::vector<int64_t> targets;
    int64_t pc = start;
    for (int64_t steps = 0; steps < STEP_LIMIT; ++steps) {
        // 1.-2. Position: negative ones count from the end of the code.
        if (pc < 0) {
            pc += len;
            if (pc < 0) {
                return err("index out of range");
            }
        }
        if (static_cast<uint64_t>(pc) >= s.code_end) {
            return {};
        }
        if (pc >= len) {
            return err("index out of range");
        }
        // 3.-4. Opcode.
        uint64_t opcode = 0;
        if (s.little) {
            uint8_t b = s.code.byte(static_cast<size_t>(pc));
            if (b >= 240) {
                if (pc + 1 >= len) {
                    return {};
                }
                opcode = 240 + (b - 240) * 256u + s.code.byte(static_cast<size_t>(pc + 1));
                pc += 2;
            } else {
                opcode = b;
                pc += 1;
            }
        } else {
            opcode = TRY(s.code.u32(static_cast<size_t>(pc)));
            pc += 4;
        }
        if (opcode >= s.ops.size() || !s.ops[opcode].known) {
            return {};
        }
        const OpInfo& op = s.ops[opcode];
        // 5. Operands.
        args.clear();
        targets.clear();
        pc = TRY(operands(s, op, pc, args, targets));
        // 6. Constants and specials.
        switch (op.effect) {
        case Effect::PushOne:
            consts.push_back(args.at(0));
            break;
        case Effect::PushAll:
            consts.insert(consts.end(), args.begin(), args.end());
            break;
        case Effect::SpecDirect:
            record(s, args.at(0), std::vector<int64_t>(args.begin() + 1, args.end()));
            break;
        case Effect::SpecStack:
            if (consts.size() >= op.stack_args) {
                record(s, args.at(0),
                       std::vector<int64_t>(consts.end() - static_cast<std::ptrdiff_t>(op.stack_args),
                                            consts.end()));
            }
            break;
        case Effect::None:
            break;
        }
        if (op.effect != Effect::PushOne && op.effect != Effect::PushAll) {
            consts.clear();
        }
        // 7. Control flow.
        switch (op.flow) {
        case Flow::Goto:
            push_target(s, args.at(0));
            return {};
        case Flow::Branch:
            push_target(s, args.at(0));
            break;
        case Flow::CaseGoto:
            push_target(s, args.at(1));
            break;
        case Flow::CaseSorted:
            for (int64_t t : targets) {
                push_target(s, t);
            }
            break;
        case Flow::End:
            return {};
        case Flow::Next:
            break;
        }
    }
    return {};
}

} // namespace

Result<std::vector<AcsCall>> acs_specials(const std::vector<conv::acs::Module>& modules) {
    std::vector<OpInfo> ops = opcode_lookup();
    std::vector<AcsCall> out;
    for (const conv::acs::Module& m : modules) {
        Scan s{ops, Code{m.code}, m.code_end, m.format == "little", {}, {}, {}, 0, {}};
        std::vector<int64_t> entries;
        for (const conv::acs::Script& sc : m.scripts) {
            entries.push_back(sc.address);
        }
        for (const conv::acs::Func& f : m.funcs) {
            if (f.address != 0) {
                entries.push_back(f.address);
            }
        }
        for (int64_t entry : entries) {
            push_target(s, entry);
            while (!s.work.empty()) {
                int64_t p = s.work.back().first;
                s.work.pop_back();
                if (!s.visited.insert(p).second) {
                    continue;
                }
                s.latest.erase(p);
                TRY_OK(walk(s, p));
            }
        }
        out.insert(out.end(), std::make_move_iterator(s.calls.begin()),
                   std::make_move_iterator(s.calls.end()));
    }
    return out;
}

} // namespace conv::main
