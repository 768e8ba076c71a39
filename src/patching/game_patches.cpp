#include "patching/game_patches.h"

namespace vesk::patching {

bool GamePatches::Patches(std::string_view assemblyName) {
    return assemblyName == "Ceras" || assemblyName == "Assembly-CSharp" || assemblyName == "0Harmony";
}

}  // namespace vesk::patching
