// The shell's answers to what the rooms below ask of the main window and its tabs.
#pragma once

#include "model/host/model_host.h"

// Installs the shell's host and the output-window maker once; the main window's constructor calls it.
void InstallShellHost();
