#pragma once

#include <string_view>

// The student's messages on any bytes, for the libFuzzer target and the
// replay test. The bytes are a text frame from the page, read as the lab
// reads it, and the text of a message to the page. Aborts when reading
// throws, when a frame is taken for a pause or a resume that is not one,
// or when a message built for the page is not one JSON object of its kind
// with the text in it.
void run_page_message_input(std::string_view bytes);
