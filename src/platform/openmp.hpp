#pragma once

// libgomp, which libimagequant, libvips, FFmpeg and Tesseract bring into the modules, lets a
// worker that runs out of work spin for about three milliseconds before it sleeps. The GIF
// quantiser opens thousands of short parallel regions, so its workers spent most of their time
// spinning between them: twice the processor time for the same GIF. libgomp reads its wait
// policy from the environment once, when it is loaded, and has no call to change it later.
namespace velmox::platform {

// Sets the environment so that OpenMP workers sleep as soon as they wait, whatever the user's
// environment asked for. Call at the start of main, before any other thread exists and before
// a module brings libgomp in; a libgomp already loaded keeps the policy it read. The policy
// changes when a worker sleeps, never what it computes.
void wait_passively_in_openmp();

}
