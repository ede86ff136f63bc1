#pragma once
// The calling thread's one libmagic handle. libmagic maps its whole database (about 8 MB) for every
// handle it loads, so each thread that types content keeps exactly one, whichever answer it asks
// for (MIME type, encoding, description): the flags are set on the handle before each question.
// The scanner lets go of it when it has nothing left to classify.

#include <string>

struct magic_set;

namespace qorv {

// The handle with `flags` set, loading the default database on first use; null when libmagic
// cannot be opened or loaded (`error` says why). Valid on this thread until releaseThreadMagic().
// An answer it gives lives until the next question to it: copy it before asking again.
magic_set* threadMagic(int flags, std::string& error);

// Closes this thread's handle; the next threadMagic() loads the database again.
void releaseThreadMagic();

}  // namespace qorv
