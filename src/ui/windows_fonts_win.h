#pragma once

// The window's text in the fonts Windows has for Chinese: Microsoft YaHei, else SimSun.
// The grade labels name "微软雅黑 Semibold", a face Windows does not ship; it reads as
// the first of those found. Call once the application object stands.
void use_windows_chinese_fonts();
