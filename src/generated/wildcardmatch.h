// Whole-text wildcard matchers over file names, used by the listing of numbered image-file
// series (DirectoryDescription) and offered to the host.
//
// WildCmp: "*" matches any run of characters (also none), "?" exactly one character, every
// other character itself. WildDigit: "*" matches a run of decimal digits (also none), every
// other character, "?" included, itself. Bytes compare exactly (case matters); there is no
// escape character.
//
// The five-argument forms record where star number starIndex (stars counted from 0, left to
// right) matched: each time the matcher reaches that star at a position of the text, or lets
// it take one character more, the position goes into starEnd, and into starBegin too while
// starBegin is still null. The caller sets starBegin to null first; after a successful match
// [starBegin, starEnd) is the run the star took (when the star was first reached where its
// successful match begins). The positions are recorded also when the whole match fails after
// that star. An index outside the stars records nothing.
#pragma once

bool WildCmp(const char* text, const char* pattern);
bool WildCmp(const char* text, const char* pattern, int starIndex, const char*& starBegin, const char*& starEnd);
bool WildDigit(const char* text, const char* pattern);
bool WildDigit(const char* text, const char* pattern, int starIndex, const char*& starBegin,
               const char*& starEnd);
