#pragma once

// Logging for the process: the set-up of the pipeline (console, daily file) and the copy of
// warnings and errors into table `logs` (the entry channel, its layer and its writer task).

#include "services/logger/db_layer.hpp"
#include "services/logger/entry_queue.hpp"
#include "services/logger/setup.hpp"
#include "services/logger/writer_task.hpp"
