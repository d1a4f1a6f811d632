/*
 * Shares the table of source paths with other units.
 */
#pragma once
extern const char* const SourceFileTable[];
/* Bounds SourceFileTable, whose incomplete type here rules out sizeof. */
extern const int SourceFileCount;
