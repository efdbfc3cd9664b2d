$set $dir = input/
$set $n = 3
[model_time]
1 start hour // comment
1 start day
1 start month
2000 start year
24 end hour
31 end day
12 end month
2000 end year
[temperature]
1 method
$dir//temperature.dat AdditionalColumns=1
temp.grd result grid
11 write code
1.5 scaling
temp.stat 2001 statistic
9999 nodata
2 weight
1 fraction
100000 radius
0 slope
1 ratio
-40 lower
-40 replace
40 upper
40 replace
0 SzenUse
