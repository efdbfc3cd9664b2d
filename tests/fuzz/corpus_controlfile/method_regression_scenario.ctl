[temperature]
11 method: IDW and elevation regression
input/temperature.dat
500 1500 0.5 2 30000 -0.0065 lapse rate above
temp.grd result grid
0 write code
1 scaling
temp.stat 1001
-9999 nodata
2 weight
1 fraction
100000 radius
0 slope
1 ratio
-40 lower
40 upper
-40 replace
40 replace
1 SzenUse
3 SzenMeth: monthly changes in percent
2 SzenNum
600000 200000 1 2 3 4 5 6 7 8 9 10 11 12
610000 210000 -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12
