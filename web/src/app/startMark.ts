// Imported first by the entry: its mark is the moment the main script has arrived and been parsed
// and its modules start to run, which splits the script's load from its evaluation in the start trace.
performance.mark("nuvel-start:evaluating");
