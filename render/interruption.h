#pragma once

// SIGINT, SIGTERM and SIGHUP ask the program to stop rather than end it on the
// spot, so that it can remove what it has half written. SIGXFSZ is ignored: a
// file size limit then fails the write, which is reported and cleaned up like
// a full disk.
namespace Interruption {

void install();
// Whether one of the signals has arrived since install().
bool requested();

} // namespace Interruption
