// The window's answer to X errors that are not faults.
#pragma once

namespace rimo::platform {

// Where Xlib is loaded: lets pass the error of a wake-up message that reached the X server after
// the window it was sent to had closed; every other X error goes to the handler that was there
// before. Called before SDL's video starts; once is enough.
void PassLateWakeUpErrors();

}  // namespace rimo::platform
