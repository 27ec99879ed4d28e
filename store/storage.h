#pragma once
// The storage module: the KV format, guarded file access and the log repository.

#include "store/errors.h"
#include "store/kv_format.h"
#include "store/guarded_file.h"
#include "store/repository.h"
