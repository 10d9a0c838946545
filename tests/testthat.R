library(testthat)
library(Quelvarine)

test_check("Quelvarine")
