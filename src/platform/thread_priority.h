// A helper thread's place behind the race: the web server's thread serves a
// crowd of viewers, and on a busy machine the loop that sends the cars their
// positions must not wait for it. Lowered for the calling thread only (on
// Linux, where a thread has a nice value of its own; below normal on
// Windows; elsewhere nothing, as the whole process would go down with it).
#pragma once

void lower_this_thread_priority();
