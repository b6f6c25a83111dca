#ifndef TOOLPROCESS_H
#define TOOLPROCESS_H

// The window's tool runs are ToolProcess objects, stopped with stopTool().
#include "runner/processtree.h"

#endif // TOOLPROCESS_H
