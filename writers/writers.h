#pragma once

// Gives the image library's JPEG and TIFF formats their writers, so that
// TImgIO::SaveToFile (SaveToFileJpeg, SaveToFileTIFF) can write them. Safe to
// call more than once and from several threads.
void IERegisterWriters();
