// What rbhost knows about the methods of the Korvelan plug-in: what each
// method does, what its parameters hold, every result code it can return
// with its cause and what the calling application should do. rbhost prints
// these notes after a call (`result=-5 (...)`), in `rbhost describe`, and
// `rbhost describe --markdown` makes the generated part of
// docs/reference.md from them.
//
// The notes are rbhost's own knowledge, matched by method name: the
// declaration and the parameters shown always come from what the loaded
// plug-in registered, so a plug-in that is not this one still lists and
// calls as before, only without explanations.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/rbhost.h"

namespace rbhost {

struct CodeNote {
  CodeNote(int32_t v, std::string n, std::string c, std::string a = "")
      : value(v), name(std::move(n)), cause(std::move(c)), action(std::move(a)) {}
  int32_t value;
  std::string name;    // the code's name in the code (platform/result_codes.h)
  std::string cause;   // why this method gives it, one line
  std::string action;  // what to do; empty: the advice of the value in platform/result_codes.h
};

struct ParamNote {
  std::string name;  // as declared
  std::string text;  // passed in: what to pass; by reference: what it holds after the call
};

struct MethodNote {
  std::string name;
  std::string summary;  // what it does, in one or two sentences
  bool fixedAnswer = false;
  std::vector<ParamNote> params;  // every parameter, in declaration order
  // Every code the method can return, 0 first, then falling; empty for a
  // method that returns no result.
  std::vector<CodeNote> codes;
  std::string basic;   // a short REALbasic example
  std::string rbhost;  // the same call as an rbhost command line (Windows command prompt)
};

// The notes of the sample control.
struct ControlNote {
  std::string name;
  std::string summary;
  std::vector<ParamNote> members;  // property, methods and event, by name
  std::string basic;
  std::string rbhost;
};

const std::vector<MethodNote>& MethodNotes();
const MethodNote* FindMethodNote(std::string_view name);
const ControlNote& BoxControlNote();

// The note of one code of a method, or null.
const CodeNote* FindCodeNote(const MethodNote& note, int32_t value);

// What `rbhost call` prints after "result=N": "" for 0 and for a method
// rbhost has no notes for; else " (cause)" from the method's notes, or the
// general meaning of the value (with a warning that the method is not known
// to return it), or a word that the value is no code of this plug-in.
std::string ExplainResult(std::string_view method, int32_t code);

// `rbhost describe`: the registration as the host sees it, with the notes.
std::string DescribeMethod(const Registration& registration);
// `rbhost describe Box`: the control record as the host reads it.
std::string DescribeControl(const Registration& registration);

// `rbhost describe --markdown`: every registration in order, then the
// table of result codes; the generated part of docs/reference.md.
std::string ReferenceMarkdown(const Host& host);

}  // namespace rbhost
