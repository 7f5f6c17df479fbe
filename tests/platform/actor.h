// A user acting on the windows, for the contract tests that run the same cases against both
// window back ends. Each back end's test executable links its own actor.
#pragma once

#include <string_view>
#include <vector>

#include "platform/window.h"

const char* BackEndName();
void ActType(int control, std::string_view text);  // one keystroke per character
void ActClick(int control);
void ActFocus(int control);
void ActChooseItem(int control, int index);
void ActPressReturn(int control);
void ActRequestClose(int window);
// Every event raised so far and not yet taken.
std::vector<WindowEvent> TakeEvents();
