// The first-run dialogue: a new site's name, media folder and addresses, asked on standard
// input, then the gate and timeout rooms with their description files.
#pragma once

// Asks the questions. On a terminal an answer that will not do is explained and asked again;
// from a file or a pipe it ends the dialogue. Nothing is created until every answer is good.
// 0 when the site is set up; 1, after a message on standard error, when standard input ended
// first or gave an answer that will not do.
int MaFirstRun();
