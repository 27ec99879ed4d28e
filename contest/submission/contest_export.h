#pragma once
// One contest submission becomes one file. This header gathers the submission's parts for its callers:
// - submission_text.h: the text rules every writer shares, the fields and a writer's file;
// - submission_plan.h: the scoring gate, the plan with the submission hooks, the save, the regional
//   PDF form's registration and the remembered submitter fields;
// - jarl_log.h, cabrillo_log.h, zlog_csv.h: the three writers.

#include "contest/submission/cabrillo_log.h"
#include "contest/submission/jarl_log.h"
#include "contest/submission/submission_plan.h"
#include "contest/submission/submission_text.h"
#include "contest/submission/zlog_csv.h"
