#pragma once

#include "game/gamemanager.h"

namespace orvel::test {

// Puts the orchestrator into any state without running the pipeline, for
// tests of what the window shows in that state.
class GameStateDriver
{
public:
    static void drive(GameManager &game, GameState state, const QString &detail = QString())
    {
        game.setState(state, detail);
    }
};

} // namespace orvel::test
