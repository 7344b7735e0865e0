// dataset.h -- the dataset types and their loader, for callers that want both
#pragma once

#include "read/dataset_types.h"
#include "read/load_dataset.h"
