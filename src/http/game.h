// The game endpoints: POST /game/:id/play and /game/:id/stop, answered from
// the game sessions.
#pragma once

#include "game/game.h"
#include "http/router.h"

namespace tolvar::http {

// Play: the body is read as JSON only with the content type
// "application/json"; an undecodable body, one that is not an object (null
// counts as an empty one), or a "package" that is not a text gets 400
// {"error":"Invalid JSON"}. A success answers {"launcher","session","type"};
// a refusal by the backend answers the backend's envelope, any other
// failure error 1, both with status 200 and the error on the console log.
Handler Play(game::Game& game);

// Stop: the backend's reply as an envelope, or error 1.
Handler Stop(game::Game& game);

}  // namespace tolvar::http
