"""Showing results, just measured or read back from a saved folder: the
console's lines, the pictures in the house style, the verdict, the page;
nothing here measures."""
