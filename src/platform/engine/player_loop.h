#pragma once
// The player loop: a tree of systems that the player runs once a frame, in
// order, each system's update function before its sub-systems. Scripts read
// the whole tree, change their copy and set it back.

#include <functional>
#include <string>
#include <vector>

namespace vesk::engine {

struct PlayerLoopSystem {
    std::string type;  // the type tag
    std::vector<PlayerLoopSystem> subSystemList;
    std::function<void()> updateDelegate;  // may be empty
};

}  // namespace vesk::engine
