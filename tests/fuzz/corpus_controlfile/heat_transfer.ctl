[heat_transfer]
1 control flag
11 method
0
0
12
-0.007
800
1500
0.58
1e-10
0.5562
2.33
4187
1940
2090
334000
1000
1.22
0.5
60
1800
1
1
temper.txt
thaw.stat 0
temper.stk
0
thaw.asc
0
