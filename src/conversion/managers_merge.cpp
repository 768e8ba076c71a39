// The global managers merge of GameConverter: the player's own managers file
// with a fixed set of manager objects replaced by the game's, four
// registries extended by the game's entries, and the game's file references
// added to the player's external list so that the game's object references
// stay valid.

#include <charconv>
#include <unordered_set>

#include "conversion/game_converter.h"
#include "conversion/type_tree_serializer.h"
#include "core/errors.h"

namespace vesk::conversion {

namespace {

// The text of a leaf value as a key part.
std::string KeyText(const Value& value) {
    // Keys are only compared with other keys from the same kind of item, so the text needs to be
    // equal for equal values but not readable back. For floats, to_chars gives the shortest text
    // that still identifies the value.
    switch (value.GetKind()) {
        case Value::Kind::Int:
            return std::to_string(value.AsInt());
        case Value::Kind::Text:
            return value.AsText();
        case Value::Kind::Bool:
            return value.AsBool() ? "True" : "False";
        case Value::Kind::Float: {
            char buf[64];
            auto end = std::to_chars(buf, buf + sizeof buf, value.AsFloat()).ptr;
            return std::string(buf, end);
        }
        default:
            return value.Describe();
    }
}

// Exactly these two fields make a reference; a larger structure that holds them among others is
// walked field by field instead.
bool IsReference(const Map& map) { return map.Size() == 2 && map.Contains("m_FileID") && map.Contains("m_PathID"); }

}  // namespace

// The external list is settled first, because each object copied or merged afterwards needs the
// finished file map.
Bytes GameConverter::MergeManagers(ByteSpan shellData, ByteSpan gameData) {
    SerializedFile shell(shellData);
    SerializedFile game(gameData);

    // File id 0 stands for the file itself, so it stays 0 and from then on refers to the player's
    // managers file.
    FileMap fileMap{{0, 0}};
    for (std::size_t k = 1; k <= game.Externals.size(); ++k) {
        const SerializedFile::External& external = game.Externals[k - 1];
        // File ids are 1-based positions in the external list. Paths are renamed before the lookup
        // so that they match the packed names. New paths go to the end, so the player's own ids do
        // not shift: with two player externals, a game path equal to the second maps to 2 and an
        // unknown one to 3.
        fileMap[static_cast<std::int64_t>(k)] = shell.ExternalIndex(Rename(external.Path), external.GuidAndType);
    }

    for (std::int32_t classId : MergedManagers) {
        std::vector<std::int64_t> mine = shell.FindClass(classId);
        std::vector<std::int64_t> theirs = game.FindClass(classId);
        // A class missing on either side leaves the player's object as it is.
        if (mine.empty() || theirs.empty()) continue;
        // Only the payload changes; the object keeps the player's path id and type index, so
        // references to it from the player's side still hold.
        shell.Objects.at(mine[0]).Data =
            TypeTreeSerializer::Write(layouts.New(classId), GameValue(game, theirs[0], classId, fileMap));
    }

    Merge(shell, game, 116, fileMap, [](Value& mine, Value& theirs) {
        AppendMissing(mine, theirs, "m_Scripts", PPtrKey);
        // The items are pairs of a hash and a value; the hash structure alone decides whether an
        // item is new.
        AppendMissing(mine, theirs, "m_ScriptHashes", [](const Value& item) { return HashKey(item[0]); });
    });
    Merge(shell, game, 94, fileMap, [](Value& mine, Value& theirs) {
        AppendMissing(mine["m_Shaders"], theirs["m_Shaders"], "m_ObjectToName",
                      [](const Value& item) { return item[1].AsText(); });
    });
    Merge(shell, game, 30, fileMap, [](Value& mine, Value& theirs) {
        AppendMissing(mine, theirs, "m_AlwaysIncludedShaders", PPtrKey);
        // These two settings are single values, so the game's replace the player's.
        mine["m_TransparencySortMode"] = theirs["m_TransparencySortMode"];
        mine["m_TransparencySortAxis"] = theirs["m_TransparencySortAxis"];
    });
    Merge(shell, game, 147, fileMap, [](Value& mine, Value& theirs) {
        AppendMissing(mine, theirs, "m_Container", [](const Value& item) { return item[0].AsText(); });
        // The dependencies have no key to compare, so the game's whole list follows the player's.
        List& dependencies = mine["m_DependentAssets"].AsList();
        for (const Value& item : theirs["m_DependentAssets"].AsList()) dependencies.push_back(item);
    });

    // The player's file already has the right version and platform, which are passed through as
    // read.
    return shell.Build(shell.Version, shell.Platform);
}

// Reads the payload in the old layout, reshapes it to the new one and only then remaps, so the
// result can be written with the new tree. The game file itself is not changed.
Value GameConverter::GameValue(const SerializedFile& game, std::int64_t pathId, std::int32_t classId,
                               const FileMap& fileMap) {
    const TypeNode& old = layouts.Old(classId);
    const TypeNode& updated = layouts.New(classId);
    Value value = TypeTreeSerializer::Read(old, game.Objects.at(pathId).Data);
    Value reshaped = TypeTreeSerializer::Reshape(value, &old, updated);
    RemapFiles(reshaped, fileMap);
    return reshaped;
}

// The game's value arrives with its file ids already remapped, so both sides use the player's
// numbering and keys such as PPtrKey can be compared directly. The player's object is read and
// written with the same tree.
void GameConverter::Merge(SerializedFile& shell, const SerializedFile& game, std::int32_t classId,
                          const FileMap& fileMap, const MergeFunction& function) {
    std::vector<std::int64_t> s = shell.FindClass(classId);
    std::vector<std::int64_t> g = game.FindClass(classId);
    if (s.empty() || g.empty()) return;
    const TypeNode& tree = layouts.New(classId);
    SerializedFile::ObjectEntry& entry = shell.Objects.at(s[0]);
    Value mine = TypeTreeSerializer::Read(tree, entry.Data);
    Value theirs = GameValue(game, g[0], classId, fileMap);
    function(mine, theirs);
    entry.Data = TypeTreeSerializer::Write(tree, mine);
}

// The set also takes in the keys of appended items, so a key repeated in the game's list is added
// once. Duplicates already in the player's list stay, and its order is kept.
void GameConverter::AppendMissing(Value& mine, const Value& theirs, const std::string& field,
                                  const std::function<std::string(const Value&)>& key) {
    List& list = mine[field].AsList();
    std::unordered_set<std::string> seen;
    for (const Value& item : list) seen.insert(key(item));
    for (const Value& item : theirs[field].AsList()) {
        if (seen.insert(key(item)).second) list.push_back(item);
    }
}

std::string GameConverter::PPtrKey(const Value& value) {
    const Map& map = value.AsMap();
    const Value* file = map.Find("m_FileID");
    const Value* path = map.Find("m_PathID");
    return (file ? KeyText(*file) : std::string()) + ":" + (path ? KeyText(*path) : std::string());
}

std::string GameConverter::HashKey(const Value& value) {
    std::string key;
    for (const auto& [name, field] : value.AsMap()) {
        // The comma after each field keeps neighbours apart: 1, 23 and 12, 3 would otherwise both
        // give "123".
        key += KeyText(field);
        key += ',';
    }
    return key;
}

// Walks the value recursively and changes it in place. It must run once per value: with 1 mapped
// to 2 and 2 mapped to 3, a second run would turn a former 1 into 3.
void GameConverter::RemapFiles(Value& value, const FileMap& fileMap) {
    switch (value.GetKind()) {
        case Value::Kind::Map: {
            Map& map = value.AsMap();
            if (IsReference(map)) {
                Value& file = map["m_FileID"];
                if (file.IsInt()) {
                    auto mapped = fileMap.find(file.AsInt());
                    // An id without an entry in the map is left as it was.
                    if (mapped != fileMap.end()) file = Value(mapped->second);
                }
                return;
            }
            for (auto& [name, field] : map) RemapFiles(field, fileMap);
            return;
        }
        case Value::Kind::List:
            for (Value& item : value.AsList()) RemapFiles(item, fileMap);
            return;
        case Value::Kind::Pair:
            RemapFiles(value.AsPair().First(), fileMap);
            RemapFiles(value.AsPair().Second(), fileMap);
            return;
        default:
            return;
    }
}

}  // namespace vesk::conversion
