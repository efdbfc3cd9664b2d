[temperature]
6 method: two station files
input/temperature.dat AdditionalColumns=1
input/second.dat
regression.txt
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
0 SzenUse
