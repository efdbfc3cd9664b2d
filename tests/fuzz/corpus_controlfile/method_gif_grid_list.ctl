[model_time]
1 start hour
1 start day
1 start month
2000 start year
24 end hour
31 end day
12 end month
2000 end year
[temperature]
9 method: grids from a list
input/grids.lst AdditionalColumns=0
8.916787e-5 0.0767528404 127 6.00e-006 0.098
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
5 SzenMeth: a grid per month
jan.asc
feb.asc
mar.asc
apr.asc
may.asc
jun.asc
jul.asc
aug.asc
sep.asc
oct.asc
nov.asc
dec.asc
