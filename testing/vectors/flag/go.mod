module zelk/testing/vectors/flag

go 1.19
