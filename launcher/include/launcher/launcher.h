#pragma once

class Console;

// The launcher: start logo, catalogue, a fresh state file, then dalvo1.
void tarvelin(Console& console);
