// Spring-bone simulation of synthetic avatars, VRM 1.0 or VRM 0.x, the way the application runs it
// each frame: the body sways, then pull, update and push run on the engine's workers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/synthetic_avatars.h"
#include "engine/engine.h"

namespace app {

class SpringSimulation {
  public:
    // Builds `avatars` synthetic avatars in a cleared scene.
    SpringSimulation(int avatars, bool vrm0, engine::ParallelOptions options = {},
                     engine::Variant variant = engine::Variant::Dispatcher);
    ~SpringSimulation();

    // Advances every avatar by deltaTime after swaying the bodies to time t.
    void Step(double t, float deltaTime);
    int jointCount() const { return joints_; }
    // The world position of every simulated tail, avatar by avatar, chain by chain, root first.
    std::vector<jobcore::Vector3> Tails() const;
    // The first avatar's chains, hair then skirt: their names ("hair 1", ..., "skirt 1", ...) and
    // the world positions of their tips now; and where its hips, which the sway moves, are now.
    std::vector<std::string> ChainNames() const;
    std::vector<jobcore::Vector3> ChainTips() const;
    jobcore::Vector3 HipsPosition() const;

  private:
    struct Vrm10;
    struct Vrm0;
    engine::Engine& engine_;
    bool vrm0_;
    engine::ParallelOptions options_;
    engine::Variant variant_;
    std::vector<SyntheticBody> bodies_;
    std::unique_ptr<Vrm10> vrm10State_;
    std::unique_ptr<Vrm0> vrm0State_;
    int joints_ = 0;
};

}  // namespace app
