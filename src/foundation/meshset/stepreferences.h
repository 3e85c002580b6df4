// A check of the entity graph of a STEP exchange file (ISO 10303-21, clear-text encoding) made
// before Open CASCADE reads it: the translator follows an entity's references by recursion, so
// an entity that names itself, or references that go round in a cycle, overflow its stack. Only what matters for that is read: the
// instances ("#12 = ...;"), and the instance names ("#34") among their parameters, outside
// strings ('...', with '' for an apostrophe), binaries ("...") and comments (/* ... */).
#pragma once

#include <string>
#include <string_view>

namespace StepReferences
{
// True when no instance refers to itself and no references form a cycle; else false, with what
// was found in reason ("#7 refers to itself", "the references go round in a cycle: #3 -> #5 ->
// #3"). References to instances the file does not hold are left to the reader.
bool Check(std::string_view text, std::string& reason);
} // namespace StepReferences
