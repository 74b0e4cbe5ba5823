# Writes the changelog with the packages' maintainer in its sign-off line.
cmake_minimum_required(VERSION 3.25)
configure_file(${IN} ${OUT} @ONLY)
