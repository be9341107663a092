// The lists an analyst reads, made from the decoded rows: assembly identity
// and references, types by namespace with their methods and IL body sizes,
// imported members with their parents, P/Invoke declarations, managed
// resources and the custom attributes that tell something. Every index is
// checked against the rows really decoded; a bad one gives a placeholder name
// and a note, never a read past a table.
#include <algorithm>
#include <map>

#include "dotnet/internal.h"
#include "dotnet/telling_attributes.h"
#include "pecoff/limits.h"
#include "pecoff/pe_file.h"

namespace dotnet {

std::string Version::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
           std::to_string(revision);
}

std::string AttributeValue::text() const {
    std::string out;
    for (const auto& a : arguments) {
        if (!out.empty()) out += ", ";
        out += a;
    }
    return out;
}

namespace detail {

namespace {

constexpr uint32_t kNoOwner = UINT32_MAX;
// Nesting and signature depth followed before a name is cut with "...".
constexpr int kMaxDepth = 32;

// Reads the image by file offset through one 64 KiB block, so the method
// headers (mostly in RVA order) cost one read per block.
class BlockReader {
public:
    explicit BlockReader(const pecoff::PEFile& pe) : pe_(pe) {}
    bool read(uint64_t offset, uint32_t size, uint8_t* out) {
        if (offset < block_offset_ || offset + size > block_offset_ + block_.size()) {
            block_.resize(kBlock);
            const auto n = pe_.read_into(offset, kBlock, block_.data());
            if (!n) return false;
            block_.resize(size_t(*n));
            block_offset_ = offset;
            if (size > block_.size()) return false;
        }
        std::copy_n(block_.data() + (offset - block_offset_), size, out);
        return true;
    }

private:
    static constexpr uint64_t kBlock = 64 * 1024;
    const pecoff::PEFile& pe_;
    std::vector<uint8_t> block_;
    uint64_t block_offset_ = UINT64_MAX / 2;
};

struct Context {
    const pecoff::PEFile& pe;
    const Heaps& heaps;
    Metadata& out;
    Notes& notes;
    const Rows& r;

    // Every name the records keep is charged here: rows may all name the
    // same long string, so the copies are bounded by a budget that grows
    // with the file, and each name is cut at limits::kMaxNameLength.
    mutable uint64_t budget = 0;
    mutable bool cut_noted = false, budget_noted = false;

    bool charge(uint64_t bytes) const {
        if (bytes <= budget) {
            budget -= bytes;
            return true;
        }
        if (!budget_noted)
            notes.add("metadata: the names and keys of the records exceed their memory budget (" +
                      std::to_string(pecoff::limits::kParseBudgetPerFileByte) +
                      " bytes per byte of file, at least 2 MiB); further ones are left empty");
        budget_noted = true;
        return false;
    }
    std::string keep(std::string_view text) const {
        if (text.size() > pecoff::limits::kMaxNameLength) {
            if (!cut_noted)
                notes.add("metadata: a name longer than " + std::to_string(pecoff::limits::kMaxNameLength) +
                          " bytes is cut there");
            cut_noted = true;
            text = text.substr(0, pecoff::limits::kMaxNameLength);
        }
        if (!charge(text.size())) return {};
        return std::string(text);
    }
    // A name made here: moved, not copied, when it is short enough.
    std::string keep(std::string&& text) const {
        if (text.size() > pecoff::limits::kMaxNameLength) return keep(std::string_view(text));
        if (!charge(text.size())) return {};
        return std::move(text);
    }
    std::string str(uint32_t offset) const { return keep(heaps.string(offset)); }

    // Names of TypeRefs and TypeSpecs, each made once.
    mutable std::vector<std::string> type_ref_names;
    mutable std::vector<std::string> type_spec_names;
    mutable std::vector<bool> type_spec_named;

    // "Ns.Name", nested TypeRefs as "Outer/Inner".
    const std::string& type_ref_name(uint32_t row) const {
        if (type_ref_names.empty() && !r.type_ref.empty()) name_type_refs();
        static const std::string kBad = "TypeRef#?";
        if (row == 0 || row > type_ref_names.size()) return kBad;
        return type_ref_names[row - 1];
    }
    void name_type_refs() const {
        const size_t n = r.type_ref.size();
        type_ref_names.resize(n);
        // 0 not named, 1 in progress, 2 named; a scope chain that loops is cut.
        std::vector<uint8_t> state(n, 0);
        std::vector<uint32_t> chain;
        for (uint32_t i = 0; i < n; ++i) {
            chain.clear();
            uint32_t k = i;
            while (state[k] == 0) {
                state[k] = 1;
                chain.push_back(k);
                const TableRow scope = r.type_ref[k].resolution_scope;
                if (scope.table != TypeRef || scope.row == 0 || scope.row > n) break;
                k = scope.row - 1;
            }
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const TypeRefRow& t = r.type_ref[*it];
                std::string own = qualified(t.namespace_, t.name);
                const TableRow scope = t.resolution_scope;
                if (scope.table == TypeRef && scope.row >= 1 && scope.row <= n && state[scope.row - 1] == 2)
                    type_ref_names[*it] = keep(type_ref_names[scope.row - 1] + "/" + own);
                else
                    type_ref_names[*it] = std::move(own);
                state[*it] = 2;
            }
        }
    }
    std::string qualified(uint32_t ns, uint32_t name) const {
        const auto n = heaps.string(ns).substr(0, pecoff::limits::kMaxNameLength);
        std::string text;
        if (!n.empty()) {
            text.assign(n);
            text += '.';
        }
        text += heaps.string(name).substr(0, pecoff::limits::kMaxNameLength);
        return keep(std::move(text));
    }
    std::string type_def_name(uint32_t row) const {
        if (row == 0 || row > out.types.size()) return "TypeDef#" + std::to_string(row);
        return out.types[row - 1].full_name;
    }
    std::string method_name(uint32_t row) const {
        if (row == 0 || row > out.methods.size()) return "MethodDef#" + std::to_string(row);
        const MethodInfo& m = out.methods[row - 1];
        if (m.owner == kNoOwner) return m.name;
        return keep(out.types[m.owner].full_name + "::" + m.name);
    }
    std::string type_spec_name(uint32_t row) const {
        if (row == 0 || row > r.type_spec.size()) return "TypeSpec#" + std::to_string(row);
        if (type_spec_named.empty()) {
            type_spec_named.assign(r.type_spec.size(), false);
            type_spec_names.resize(r.type_spec.size());
        }
        // Once the name budget is spent, signatures are no longer decoded:
        // rows may all point at one long blob.
        if (!type_spec_named[row - 1] && budget_noted) return "TypeSpec#" + std::to_string(row);
        if (!type_spec_named[row - 1]) {
            const auto sig = heaps.blob(r.type_spec[row - 1].signature);
            uint64_t pos = 0;
            type_spec_names[row - 1] =
                keep(sig_type(reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), &pos, 0));
            type_spec_named[row - 1] = true;
        }
        return type_spec_names[row - 1];
    }
    std::string type_name(TableRow t) const {
        switch (t.table) {
        case TypeDef: return type_def_name(t.row);
        case TypeRef: return type_ref_name(t.row);
        case TypeSpec: return type_spec_name(t.row);
        default: return table_name(t.table) + "#" + std::to_string(t.row);
        }
    }
    // A TypeDefOrRefEncoded value in a signature.
    std::string encoded_type(uint32_t v) const {
        static const uint8_t kTables[] = {TypeDef, TypeRef, TypeSpec, 0xFF};
        TableRow t{kTables[v & 3], v >> 2};
        if (t.table == 0xFF) return "?";
        if (t.table == TypeSpec) return type_spec_name_guarded(t.row);
        return type_name(t);
    }
    // A TypeSpec inside a signature is not expanded again (a TypeSpec that
    // names itself would never end).
    std::string type_spec_name_guarded(uint32_t row) const { return "TypeSpec#" + std::to_string(row); }

    // The parameter types of a method signature, joined by ","; the
    // vararg sentinel is passed over and a list longer than a name may be
    // is cut and ends in ",...".
    std::string parameter_types(std::string_view signature) const {
        const auto* p = reinterpret_cast<const uint8_t*>(signature.data());
        const uint64_t n = signature.size();
        uint64_t pos = 0;
        if (n < 1) return {};
        const uint8_t convention = p[pos++];
        if (convention & 0x10) compressed_uint(p, n, &pos);  // generic parameter count
        const auto count = compressed_uint(p, n, &pos);
        if (!count || pos >= n) return {};
        sig_type(p, n, &pos, 0);  // the return type
        std::string text;
        constexpr size_t kMost = pecoff::limits::kMaxNameLength - 4;
        for (uint32_t i = 0; i < *count && pos < n && text.size() <= kMost; ++i) {
            if (p[pos] == 0x41) ++pos;  // SENTINEL: the vararg part follows
            if (i) text += ",";
            text += sig_type(p, n, &pos, 0);
        }
        if (text.size() > kMost) {
            text.resize(kMost);
            text += ",...";
        }
        return text;
    }

    // One type in a signature, as text; "?" where it cannot be read.
    std::string sig_type(const uint8_t* p, uint64_t n, uint64_t* pos, int depth) const {
        if (depth > kMaxDepth || *pos >= n) return "?";
        const uint8_t e = p[(*pos)++];
        static const char* const kPrimitive[] = {
            nullptr, "System.Void", "System.Boolean", "System.Char", "System.SByte", "System.Byte", "System.Int16",
            "System.UInt16", "System.Int32", "System.UInt32", "System.Int64", "System.UInt64", "System.Single",
            "System.Double", "System.String"};
        if (e >= 0x01 && e <= 0x0E) return kPrimitive[e];
        switch (e) {
        case 0x0F: return sig_type(p, n, pos, depth + 1) + "*";
        case 0x10: return sig_type(p, n, pos, depth + 1) + "&";
        case 0x11:
        case 0x12: {
            const auto v = compressed_uint(p, n, pos);
            return v ? encoded_type(*v) : "?";
        }
        case 0x13:
        case 0x1E: {
            const auto v = compressed_uint(p, n, pos);
            return (e == 0x13 ? "!" : "!!") + (v ? std::to_string(*v) : std::string("?"));
        }
        case 0x14: {
            std::string element = sig_type(p, n, pos, depth + 1);
            const auto rank = compressed_uint(p, n, pos);
            // Sizes and lower bounds follow; they are read past, not shown.
            for (int k = 0; k < 2; ++k) {
                const auto count = compressed_uint(p, n, pos);
                if (!count) break;
                for (uint32_t i = 0; i < *count && *pos < n; ++i) compressed_uint(p, n, pos);
            }
            // The rank is the file's word (up to 2^29): past 32 it is given as a number.
            if (rank && *rank > 32) return element + "[rank " + std::to_string(*rank) + "]";
            return element + "[" + std::string(rank && *rank > 1 ? *rank - 1 : 0, ',') + "]";
        }
        case 0x15: {
            std::string generic = sig_type(p, n, pos, depth + 1);
            const auto count = compressed_uint(p, n, pos);
            if (!count) return generic + "<?>";
            std::string args;
            for (uint32_t i = 0; i < *count && *pos < n; ++i) {
                if (args.size() > pecoff::limits::kMaxNameLength) {
                    args += ",...";
                    break;
                }
                if (i) args += ",";
                args += sig_type(p, n, pos, depth + 1);
            }
            return generic + "<" + args + ">";
        }
        case 0x16: return "System.TypedReference";
        case 0x18: return "System.IntPtr";
        case 0x19: return "System.UIntPtr";
        case 0x1B: return "method*";
        case 0x1C: return "System.Object";
        case 0x1D: return sig_type(p, n, pos, depth + 1) + "[]";
        case 0x1F:
        case 0x20:
            compressed_uint(p, n, pos);
            return sig_type(p, n, pos, depth + 1);
        case 0x45: return sig_type(p, n, pos, depth + 1);
        default: return "?";
        }
    }
};

void read_identity(Context& c) {
    Metadata& out = c.out;
    const Rows& r = c.r;
    if (!r.module.empty()) {
        out.module_name = c.str(r.module[0].name);
        const auto mvid = c.heaps.guid(r.module[0].mvid);
        out.module_mvid.assign(mvid.begin(), mvid.end());
    }
    if (r.module.size() > 1) c.notes.add("Module table has " + std::to_string(r.module.size()) + " rows, not one");
    if (!r.assembly.empty()) {
        const AssemblyRow& a = r.assembly[0];
        AssemblyIdentity id;
        id.name = c.str(a.name);
        id.version = {a.major, a.minor, a.build, a.revision};
        id.culture = c.str(a.culture);
        id.flags = a.flags;
        id.hash_alg_id = a.hash_alg_id;
        const auto key = c.heaps.blob(a.public_key);
        if (c.charge(key.size())) id.public_key.assign(key.begin(), key.end());
        id.public_key_token = public_key_token(key);
        out.assembly = std::move(id);
        if (r.assembly.size() > 1)
            c.notes.add("Assembly table has " + std::to_string(r.assembly.size()) + " rows; the first is read");
    }
    out.assembly_refs.reserve(r.assembly_ref.size());
    for (const AssemblyRefRow& a : r.assembly_ref) {
        AssemblyReference ref;
        ref.name = c.str(a.name);
        ref.version = {a.major, a.minor, a.build, a.revision};
        ref.culture = c.str(a.culture);
        ref.flags = a.flags;
        const auto key = c.heaps.blob(a.public_key_or_token);
        // The key is copied and hashed only within the budget: every row may
        // name the same long blob.
        if (c.charge(key.size())) {
            ref.public_key_or_token.assign(key.begin(), key.end());
            ref.public_key_token = (a.flags & 0x1) ? public_key_token(key) : hex_bytes(key.substr(0, 8));
        }
        out.assembly_refs.push_back(std::move(ref));
    }
    out.type_refs.reserve(r.type_ref.size());
    for (const TypeRefRow& t : r.type_ref) out.type_refs.push_back({c.str(t.namespace_), c.str(t.name)});
    out.module_refs.reserve(r.module_ref.size());
    for (const ModuleRefRow& m : r.module_ref) out.module_refs.push_back(c.str(m.name));
}

// The rows [start, end) of a member list (1-based), each type's list running
// to the next type's; a list that goes back is read as empty, so every member
// goes to one owner at most. Through the pointer table when it has rows.
template <class Each>
void for_each_range(const std::vector<TypeDefRow>& types, uint32_t TypeDefRow::*list, uint32_t members,
                    const std::vector<PtrRow>& ptr, Each each) {
    const uint32_t count = ptr.empty() ? members : uint32_t(ptr.size());
    uint32_t floor = 1;
    for (size_t i = 0; i < types.size(); ++i) {
        const uint32_t start = std::clamp<uint32_t>(types[i].*list, floor, count + 1);
        uint32_t end = i + 1 < types.size() ? types[i + 1].*list : count + 1;
        end = std::clamp<uint32_t>(end, start, count + 1);
        for (uint32_t k = start; k < end; ++k) {
            const uint32_t target = ptr.empty() ? k : ptr[k - 1].target;
            if (target >= 1 && target <= members) each(uint32_t(i), target);
        }
        floor = end;
    }
}

void read_types(Context& c) {
    Metadata& out = c.out;
    const Rows& r = c.r;
    const uint32_t type_count = uint32_t(r.type_def.size());
    out.types.resize(type_count);
    for (uint32_t i = 0; i < type_count; ++i) {
        const TypeDefRow& t = r.type_def[i];
        TypeInfo& ti = out.types[i];
        ti.row = i + 1;
        ti.flags = t.flags;
        ti.namespace_ = c.str(t.namespace_);
        ti.name = c.str(t.name);
    }
    // Enclosing types; a type given two parents keeps the first, and a
    // parent chain that loops is cut.
    uint32_t bad_nesting = 0;
    for (const NestedClassRow& n : r.nested_class) {
        if (n.nested == 0 || n.nested > type_count || n.enclosing == 0 || n.enclosing > type_count ||
            n.nested == n.enclosing || out.types[n.nested - 1].enclosing) {
            ++bad_nesting;
            continue;
        }
        out.types[n.nested - 1].enclosing = n.enclosing - 1;
    }
    // Full names, outermost first; a chain longer than the table or looping
    // back is cut where it repeats.
    std::vector<uint8_t> state(type_count, 0);  // 0 not named, 1 in progress, 2 named
    std::vector<uint32_t> chain;
    for (uint32_t i = 0; i < type_count; ++i) {
        if (state[i] == 2) continue;
        chain.clear();
        uint32_t k = i;
        while (state[k] == 0) {
            state[k] = 1;
            chain.push_back(k);
            if (!out.types[k].enclosing) break;
            k = *out.types[k].enclosing;
        }
        // The chain ends at a type without a parent, at one already named, or
        // where it loops back into itself; a loop is cut at its last link.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            TypeInfo& ti = out.types[*it];
            const std::string own = ti.namespace_.empty() ? ti.name : c.keep(ti.namespace_ + "." + ti.name);
            if (ti.enclosing && state[*ti.enclosing] == 2) {
                ti.full_name = c.keep(out.types[*ti.enclosing].full_name + "/" + own);
            } else {
                if (ti.enclosing) ++bad_nesting;
                ti.full_name = own;
                ti.enclosing.reset();
            }
            state[*it] = 2;
        }
    }
    if (bad_nesting)
        c.notes.add("NestedClass: " + std::to_string(bad_nesting) +
                    " rows name a type out of range, a second parent or a loop; those are not nested");
    for (uint32_t i = 0; i < type_count; ++i)
        if (out.types[i].enclosing) out.types[*out.types[i].enclosing].nested.push_back(i);

    // Methods and their owners.
    const uint32_t method_count = uint32_t(r.method_def.size());
    out.methods.reserve(method_count);
    for (uint32_t m = 0; m < method_count; ++m) {
        const MethodDefRow& row = r.method_def[m];
        MethodInfo& mi = out.methods.emplace_back();
        mi.row = m + 1;
        mi.name = c.str(row.name);
        mi.flags = row.flags;
        mi.impl_flags = row.impl_flags;
        mi.rva = row.rva;
        mi.owner = kNoOwner;
    }
    for_each_range(r.type_def, &TypeDefRow::method_list, method_count, r.method_ptr, [&](uint32_t type, uint32_t m) {
        if (out.methods[m - 1].owner != kNoOwner) return;
        out.methods[m - 1].owner = type;
        out.types[type].methods.push_back(m - 1);
    });
    for_each_range(r.type_def, &TypeDefRow::field_list, uint32_t(r.field.size()), r.field_ptr,
                   [&](uint32_t type, uint32_t) { ++out.types[type].field_count; });
    for (const GenericParamRow& g : r.generic_param)
        if (g.owner.table == TypeDef && g.owner.row >= 1 && g.owner.row <= type_count)
            ++out.types[g.owner.row - 1].generic_parameter_count;
    for (uint32_t i = 0; i < type_count; ++i)
        if (!r.type_def[i].extends.null()) out.types[i].extends = c.keep(c.type_name(r.type_def[i].extends));

    // Namespaces, top-level types only.
    std::map<std::string, std::vector<uint32_t>> groups;
    for (uint32_t i = 0; i < type_count; ++i)
        if (!out.types[i].enclosing) groups[out.types[i].namespace_].push_back(i);
    for (auto& [name, list] : groups) out.namespaces.push_back({name, std::move(list)});
}

void read_bodies(Context& c) {
    BlockReader reader(c.pe);
    uint32_t unreadable = 0, cut = 0;
    // Only IL bodies (code type 0) have a method header; native and runtime
    // methods, abstract ones and P/Invoke declarations do not. The headers
    // are read in RVA order, so each block of the file is read once.
    std::vector<std::pair<uint32_t, uint32_t>> order;  // RVA, method index
    for (uint32_t i = 0; i < c.out.methods.size(); ++i) {
        const MethodInfo& m = c.out.methods[i];
        if (m.rva != 0 && (m.impl_flags & 0x3) == 0) order.emplace_back(m.rva, i);
    }
    if (!std::is_sorted(order.begin(), order.end())) {
        // By RVA, a byte at a time from the lowest (stable, so methods that
        // share a body keep their table order): linear, where a comparison
        // sort of a large assembly's methods costs a good part of the read.
        std::vector<std::pair<uint32_t, uint32_t>> scratch(order.size());
        for (int shift = 0; shift < 32; shift += 8) {
            size_t start[257] = {};
            for (const auto& e : order) ++start[((e.first >> shift) & 0xFF) + 1];
            for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
            for (const auto& e : order) scratch[start[(e.first >> shift) & 0xFF]++] = e;
            order.swap(scratch);
        }
    }
    std::optional<pecoff::RvaSpan> last;
    uint64_t last_rva = 0;
    for (const auto& [rva, index] : order) {
        MethodInfo& m = c.out.methods[index];
        // Most bodies share a section: the run found for one serves the next.
        std::optional<pecoff::RvaSpan> span;
        if (last && rva >= last_rva && rva - last_rva < last->file_bytes) {
            const uint64_t skip = rva - last_rva;
            span = pecoff::RvaSpan{last->file_offset + skip, last->file_bytes - skip, last->zero_bytes};
        } else {
            span = c.pe.map_rva(rva);
            last = span;
            last_rva = rva;
        }
        if (!span || span->file_bytes == 0) {
            ++unreadable;
            continue;
        }
        uint8_t h[12] = {};
        const uint32_t want = uint32_t(std::min<uint64_t>(12, span->file_bytes));
        if (!reader.read(span->file_offset, want, h)) {
            ++unreadable;
            continue;
        }
        MethodBody b;
        b.file_offset = span->file_offset;
        if ((h[0] & 0x3) == 0x2) {
            b.header_size = 1;
            b.code_size = h[0] >> 2;
        } else if ((h[0] & 0x3) == 0x3 && want == 12) {
            b.fat = true;
            const uint16_t flags_size = le16(h);
            b.fat_flags = flags_size & 0xFFF;
            b.header_size = uint8_t(4u * (flags_size >> 12));
            b.max_stack = le16(h + 2);
            b.code_size = le32(h + 4);
            b.local_var_sig_token = le32(h + 8);
            if (b.header_size < 12) {
                ++unreadable;
                continue;
            }
        } else {
            ++unreadable;
            continue;
        }
        if (uint64_t(b.header_size) + b.code_size > span->file_bytes + span->zero_bytes) {
            ++cut;
            continue;
        }
        m.body = b;
    }
    if (unreadable)
        c.notes.add("method bodies: " + std::to_string(unreadable) +
                    " IL methods have an RVA the file does not back or a header of neither tiny nor fat form");
    if (cut)
        c.notes.add("method bodies: " + std::to_string(cut) + " IL methods declare more code than their section holds");
}

void read_member_refs(Context& c) {
    const Rows& r = c.r;
    c.out.member_refs.reserve(r.member_ref.size());
    for (uint32_t i = 0; i < r.member_ref.size(); ++i) {
        const MemberRefRow& row = r.member_ref[i];
        MemberReference m;
        m.row = i + 1;
        m.parent_row = row.class_;
        m.name = c.str(row.name);
        switch (row.class_.table) {
        case ModuleRef:
            m.parent = c.keep(row.class_.row >= 1 && row.class_.row <= c.out.module_refs.size()
                                  ? c.out.module_refs[row.class_.row - 1]
                                  : "ModuleRef#" + std::to_string(row.class_.row));
            break;
        case MethodDef: m.parent = c.method_name(row.class_.row); break;
        default: m.parent = c.keep(c.type_name(row.class_)); break;
        }
        const auto sig = c.heaps.blob(row.signature);
        m.is_field = !sig.empty() && uint8_t(sig[0]) == 0x06;
        if (!m.is_field && !c.budget_noted) m.parameters = c.keep(c.parameter_types(sig));
        c.out.member_refs.push_back(std::move(m));
    }
}

void read_pinvokes(Context& c) {
    for (const ImplMapRow& row : c.r.impl_map) {
        PInvokeImport p;
        p.flags = row.flags;
        p.entry_point = c.str(row.import_name);
        p.dll = c.keep(row.import_scope >= 1 && row.import_scope <= c.out.module_refs.size()
                           ? c.out.module_refs[row.import_scope - 1]
                           : "ModuleRef#" + std::to_string(row.import_scope));
        if (row.member_forwarded.table == MethodDef)
            p.method = c.method_name(row.member_forwarded.row);
        else
            p.method = table_name(row.member_forwarded.table) + "#" + std::to_string(row.member_forwarded.row);
        c.out.pinvokes.push_back(std::move(p));
    }
}

void read_resources(Context& c) {
    const ClrDirectory& dir = c.out.clr.resources;
    uint32_t unbounded = 0;
    for (const ManifestResourceRow& row : c.r.manifest_resource) {
        ManagedResource res;
        res.name = c.str(row.name);
        res.flags = row.flags;
        res.offset = row.offset;
        const TableRow impl = row.implementation;
        if (!impl.null()) {
            if (impl.table == File) {
                res.where = ManagedResource::Where::file;
                res.implementation = impl.row <= c.r.file.size() ? c.str(c.r.file[impl.row - 1].name)
                                                                 : "File#" + std::to_string(impl.row);
            } else {
                res.where = ManagedResource::Where::assembly;
                res.implementation = c.keep(impl.table == AssemblyRef && impl.row <= c.out.assembly_refs.size()
                                                ? c.out.assembly_refs[impl.row - 1].name
                                                : table_name(impl.table) + "#" + std::to_string(impl.row));
            }
            c.out.resources.push_back(std::move(res));
            continue;
        }
        // Embedded: a 4-byte length, then the bytes, inside the resources
        // directory.
        if (!dir.present() || uint64_t(row.offset) + 4 > dir.size) {
            ++unbounded;
            c.out.resources.push_back(std::move(res));
            continue;
        }
        const uint64_t rva = uint64_t(dir.rva) + row.offset;
        const auto span = c.pe.map_rva(rva);
        if (span && span->file_bytes >= 4) {
            if (const auto bytes = c.pe.read_at(span->file_offset, 4); bytes && bytes->size() == 4) {
                res.size = le32(bytes->data());
                const uint64_t end = uint64_t(row.offset) + 4 + *res.size;
                if (end <= dir.size && 4 + uint64_t(*res.size) <= span->file_bytes)
                    res.data_offset = span->file_offset + 4;
                else
                    ++unbounded;
            }
        } else {
            ++unbounded;
        }
        c.out.resources.push_back(std::move(res));
    }
    if (unbounded)
        c.notes.add("managed resources: " + std::to_string(unbounded) +
                    " embedded resources lie partly or wholly outside the resources directory or the file");
}

// Fixed arguments of a custom attribute blob, by the constructor's
// signature; stops at the first argument of a type it cannot size.
std::vector<std::string> attribute_arguments(const Context& c, std::string_view ctor_sig, std::string_view value,
                                             bool* readable) {
    std::vector<std::string> args;
    *readable = false;
    const auto* s = reinterpret_cast<const uint8_t*>(ctor_sig.data());
    const auto* v = reinterpret_cast<const uint8_t*>(value.data());
    const uint64_t sn = ctor_sig.size(), vn = value.size();
    if (vn < 2 || le16(v) != 0x0001) return args;
    uint64_t sp = 0, vp = 2;
    if (sn < 1) return args;
    const uint8_t conv = s[sp++];
    if (conv & 0x10) compressed_uint(s, sn, &sp);  // generic parameter count
    const auto count = compressed_uint(s, sn, &sp);
    if (!count) return args;
    if (sp < sn) ++sp;  // return type: void
    *readable = true;
    // The attributes read here take a few arguments; a signature declaring
    // more is read no further than this.
    constexpr uint32_t kMaxArguments = 16;
    for (uint32_t i = 0; i < *count && i < kMaxArguments && sp < sn; ++i) {
        const uint8_t e = s[sp++];
        auto need = [&](uint64_t bytes) { return vn - vp >= bytes; };
        std::string text;
        if (e == 0x0E || (e == 0x12 && sp < sn)) {
            if (e == 0x12) {
                // Only System.Type is passed as a class: its name as a string.
                const auto t = compressed_uint(s, sn, &sp);
                if (!t || c.encoded_type(*t) != "System.Type") break;
            }
            if (!need(1)) break;
            if (v[vp] == 0xFF) {
                ++vp;
                text = "null";
            } else {
                const auto length = compressed_uint(v, vn, &vp);
                if (!length || !need(*length)) break;
                text = c.keep(std::string_view(reinterpret_cast<const char*>(v + vp), *length));
                vp += *length;
            }
        } else if (e == 0x02) {
            if (!need(1)) break;
            text = v[vp++] ? "true" : "false";
        } else if (e >= 0x03 && e <= 0x0B) {
            static const uint8_t kWidth[] = {2, 1, 1, 2, 2, 4, 4, 8, 8};
            const uint8_t w = kWidth[e - 0x03];
            if (!need(w)) break;
            uint64_t x = w == 1 ? v[vp] : w == 2 ? le16(v + vp) : w == 4 ? le32(v + vp) : le64(v + vp);
            vp += w;
            const bool is_signed = e == 0x04 || e == 0x06 || e == 0x08 || e == 0x0A;
            if (is_signed) {
                const int shift = 64 - 8 * w;
                text = std::to_string(int64_t(x << shift) >> shift);
            } else {
                text = std::to_string(x);
            }
        } else {
            break;
        }
        args.push_back(std::move(text));
    }
    return args;
}

// The attributes whose type the built-in table lists (telling_attributes.h).
void read_attributes(Context& c) {
    const Rows& r = c.r;
    const TellingAttributes& table = telling_attributes();
    if (!table.error.empty() && !r.custom_attribute.empty())
        c.notes.add("custom attributes: none shown, the built-in table is broken: " + table.error);
    for (const CustomAttributeRow& row : r.custom_attribute) {
        // The attribute's type is the type of its constructor.
        TableRow type_row;
        std::string_view ns, name, sig;
        if (row.type.table == MemberRef && row.type.row >= 1 && row.type.row <= r.member_ref.size()) {
            const MemberRefRow& m = r.member_ref[row.type.row - 1];
            type_row = m.class_;
            if (m.class_.table == TypeRef && m.class_.row >= 1 && m.class_.row <= r.type_ref.size()) {
                ns = c.heaps.string(r.type_ref[m.class_.row - 1].namespace_);
                name = c.heaps.string(r.type_ref[m.class_.row - 1].name);
            } else if (m.class_.table == TypeDef && m.class_.row >= 1 && m.class_.row <= c.out.types.size()) {
                ns = c.out.types[m.class_.row - 1].namespace_;
                name = c.out.types[m.class_.row - 1].name;
            }
            if (!table.telling(ns, name, row.parent.table)) continue;
            sig = c.heaps.blob(m.signature);
        } else if (row.type.table == MethodDef && row.type.row >= 1 && row.type.row <= c.out.methods.size()) {
            const MethodInfo& m = c.out.methods[row.type.row - 1];
            if (m.owner == kNoOwner) continue;
            type_row = {TypeDef, m.owner + 1};
            if (!table.telling(c.out.types[m.owner].namespace_, c.out.types[m.owner].name, row.parent.table))
                continue;
            sig = c.heaps.blob(r.method_def[row.type.row - 1].signature);
        } else {
            continue;
        }
        const std::string type = c.keep(c.type_name(type_row));
        AttributeValue a;
        a.type = type;
        switch (row.parent.table) {
        case Assembly: a.target = "assembly"; break;
        case Module: a.target = "module"; break;
        case TypeDef: a.target = c.keep(c.type_def_name(row.parent.row)); break;
        case MethodDef: a.target = c.method_name(row.parent.row); break;
        default: a.target = table_name(row.parent.table) + "#" + std::to_string(row.parent.row); break;
        }
        bool readable = false;
        a.arguments = attribute_arguments(c, sig, c.heaps.blob(row.value), &readable);
        if (!readable && row.value != 0)
            c.notes.add_made(
                [&] { return "custom attribute " + a.type + " on " + a.target + ": its value has no 0x0001 prolog"; });
        // Every row may name the same attribute: the records count against
        // the budget too.
        if (!c.charge(sizeof(AttributeValue) + a.arguments.size() * sizeof(std::string))) break;
        c.out.attributes.push_back(std::move(a));
    }
}

}  // namespace

void read_views(const pecoff::PEFile& pe, const Heaps& heaps, Metadata& out, Notes& notes) {
    Context c{pe, heaps, out, notes, out.rows, 0, false, false, {}, {}, {}};
    c.budget = std::max<uint64_t>(pecoff::limits::kMinParseBudget,
                                  pecoff::limits::kParseBudgetPerFileByte * pe.file_size());
    read_identity(c);
    read_types(c);
    read_bodies(c);
    read_member_refs(c);
    read_pinvokes(c);
    read_resources(c);
    read_attributes(c);
}

}  // namespace detail
}  // namespace dotnet
