// Every heap allocation of the process through operator new while
// g_counting is set (the replacement lives in count_new.cpp).
#pragma once

#include <atomic>

extern std::atomic<bool> g_counting;
extern std::atomic<long> g_news;
