#!/usr/bin/python3
"""Writes the drug benchmark set: drug-like molecules as RDKit ETKDG conformers, unminimised.

Usage: make_drug_set.py OUT.sdf.gz   (Debian's /usr/bin/python3 with python3-rdkit)
Each molecule below gets explicit hydrogens and three ETKDG (version 3) conformers from a fixed seed; each
conformer is one SD record named <molecule>_<k> (k = 1..3), Kekulé bonds and "M  CHG" formal charges, as
embedded (no force-field clean-up), so that a minimiser starts from what an embedder hands it. The script
stops when RDKit cannot embed a molecule or has no MMFF94s parameters for it.
"""
import gzip
import io
import sys

from rdkit import Chem, RDLogger
from rdkit.Chem import AllChem, rdForceFieldHelpers

SEED = 20261214
CONFORMERS = 3

# (name, SMILES) by kind; names are plain words so that they serve as file and record names.
MOLECULES = [
    # acids, neutral and as carboxylates
    ('aspirin', 'CC(=O)Oc1ccccc1C(=O)O'),
    ('ibuprofen', 'CC(C)Cc1ccc(cc1)C(C)C(=O)O'),
    ('ibuprofenate', 'CC(C)Cc1ccc(cc1)C(C)C(=O)[O-]'),
    ('naproxen', 'COc1ccc2cc(ccc2c1)C(C)C(=O)O'),
    ('diclofenac', 'OC(=O)Cc1ccccc1Nc1c(Cl)cccc1Cl'),
    ('diclofenacate', '[O-]C(=O)Cc1ccccc1Nc1c(Cl)cccc1Cl'),
    ('indomethacin', 'COc1ccc2n(C(=O)c3ccc(Cl)cc3)c(C)c(CC(=O)O)c2c1'),
    ('ketoprofen', 'CC(C(=O)O)c1cccc(c1)C(=O)c1ccccc1'),
    ('flurbiprofen', 'CC(C(=O)O)c1ccc(c(F)c1)-c1ccccc1'),
    ('valproate', 'CCCC(CCC)C(=O)[O-]'),
    ('furosemide', 'NS(=O)(=O)c1cc(C(=O)O)c(NCc2ccco2)cc1Cl'),
    ('mefenamic', 'Cc1cccc(Nc2ccccc2C(=O)O)c1C'),
    ('probenecid', 'CCCN(CCC)S(=O)(=O)c1ccc(cc1)C(=O)O'),
    ('gemfibrozil', 'Cc1ccc(C)c(OCCCC(C)(C)C(=O)O)c1'),
    ('bezafibrate', 'CC(C)(Oc1ccc(CCNC(=O)c2ccc(Cl)cc2)cc1)C(=O)O'),
    ('tolmetin', 'Cc1ccc(cc1)C(=O)c1ccc(CC(=O)O)n1C'),
    ('etodolac', 'CCc1cccc2c1[nH]c1c2CCOC1(CC)CC(=O)O'),
    ('nateglinide', 'CC(C)C1CCC(CC1)C(=O)NC(Cc1ccccc1)C(=O)O'),
    ('warfarin', 'CC(=O)CC(c1ccccc1)c1c(O)c2ccccc2oc1=O'),
    ('atorvastatin_chain', 'OC(CC(O)CC(=O)[O-])CCn1cccc1'),
    # bases, neutral and protonated
    ('diphenhydramine', 'CN(C)CCOC(c1ccccc1)c1ccccc1'),
    ('diphenhydraminium', 'C[NH+](C)CCOC(c1ccccc1)c1ccccc1'),
    ('imipramine', 'CN(C)CCCN1c2ccccc2CCc2ccccc21'),
    ('fluoxetine', 'CNCCC(Oc1ccc(cc1)C(F)(F)F)c1ccccc1'),
    ('fluoxetinium', 'C[NH2+]CCC(Oc1ccc(cc1)C(F)(F)F)c1ccccc1'),
    ('propranolol', 'CC(C)NCC(O)COc1cccc2ccccc12'),
    ('propranololium', 'CC(C)[NH2+]CC(O)COc1cccc2ccccc12'),
    ('atenolol', 'CC(C)NCC(O)COc1ccc(CC(N)=O)cc1'),
    ('metoprolol', 'COCCc1ccc(OCC(O)CNC(C)C)cc1'),
    ('lidocaine', 'CCN(CC)CC(=O)Nc1c(C)cccc1C'),
    ('lidocainium', 'CC[NH+](CC)CC(=O)Nc1c(C)cccc1C'),
    ('procaine', 'CCN(CC)CCOC(=O)c1ccc(N)cc1'),
    ('chlorpheniramine', 'CN(C)CCC(c1ccc(Cl)cc1)c1ccccn1'),
    ('haloperidol', 'OC1(CCN(CCCC(=O)c2ccc(F)cc2)CC1)c1ccc(Cl)cc1'),
    ('verapamil', 'COc1ccc(CCN(C)CCCC(C#N)(C(C)C)c2ccc(OC)c(OC)c2)cc1OC'),
    ('amitriptyline', 'CN(C)CCC=C1c2ccccc2CCc2ccccc21'),
    ('sertraline', 'CNC1CCC(c2ccc(Cl)c(Cl)c2)c2ccccc12'),
    ('methylphenidate', 'COC(=O)C(C1CCCCN1)c1ccccc1'),
    ('memantine', 'CC12CC3CC(C)(C1)CC(N)(C3)C2'),
    ('donepezil', 'COc1cc2CC(CC3CCN(Cc4ccccc4)CC3)C(=O)c2cc1OC'),
    ('venlafaxine', 'COc1ccc(cc1)C(CN(C)C)C1(O)CCCCC1'),
    ('tramadol', 'COc1cccc(c1)C1(O)CCCCC1CN(C)C'),
    ('ranitidine', 'CNC(=C[N+](=O)[O-])NCCSCc1ccc(CN(C)C)o1'),
    ('metformin', 'CN(C)C(=N)NC(=N)N'),
    ('morphine', 'CN1CCC23C4Oc5c3c(CC1C2C=CC4O)ccc5O'),
    ('buspirone', 'O=C1CC2(CCCC2)CC(=O)N1CCCCN1CCN(CC1)c1ncccn1'),
    # zwitterions and amino acids
    ('glycine', '[NH3+]CC(=O)[O-]'),
    ('phenylalanine', '[NH3+][C@@H](Cc1ccccc1)C(=O)[O-]'),
    ('tryptophan', '[NH3+][C@@H](Cc1c[nH]c2ccccc12)C(=O)[O-]'),
    ('gaba', '[NH3+]CCCC(=O)[O-]'),
    ('gabapentin', '[NH3+]CC1(CC(=O)[O-])CCCCC1'),
    ('baclofen', '[NH3+]CC(CC(=O)[O-])c1ccc(Cl)cc1'),
    ('cetirizine', '[O-]C(=O)COCC[NH+]1CCN(CC1)C(c1ccccc1)c1ccc(Cl)cc1'),
    ('levodopa', '[NH3+][C@@H](Cc1ccc(O)c(O)c1)C(=O)[O-]'),
    ('pregabalin', 'CC(C)C[C@H](C[NH3+])CC(=O)[O-]'),
    ('alanylalanine', 'C[C@H]([NH3+])C(=O)N[C@@H](C)C(=O)[O-]'),
    ('lysine', '[NH3+]CCCC[C@H]([NH3+])C(=O)[O-]'),
    ('ciprofloxacin_zw', '[O-]C(=O)c1cn(C2CC2)c2cc(N3CC[NH2+]CC3)c(F)cc2c1=O'),
    ('glutamate', '[NH3+][C@@H](CCC(=O)[O-])C(=O)[O-]'),
    ('tranexamic', '[NH3+]CC1CCC(CC1)C(=O)[O-]'),
    ('histidine', '[NH3+][C@@H](Cc1c[nH]cn1)C(=O)[O-]'),
    ('proline', '[O-]C(=O)[C@@H]1CCC[NH2+]1'),
    ('glycylphenylalanine', '[NH3+]CC(=O)N[C@@H](Cc1ccccc1)C(=O)[O-]'),
    ('phosphocholine', 'C[N+](C)(C)CCOP(=O)([O-])O'),
    # sugars and phosphates
    ('glucose', 'OC[C@H]1OC(O)[C@H](O)[C@@H](O)[C@@H]1O'),
    ('sucrose', 'OC[C@H]1O[C@@](CO)(O[C@H]2O[C@H](CO)[C@@H](O)[C@H](O)[C@H]2O)[C@@H](O)[C@@H]1O'),
    ('methylglucoside', 'CO[C@@H]1O[C@H](CO)[C@@H](O)[C@H](O)[C@H]1O'),
    ('ribose', 'OC[C@H]1OC(O)[C@H](O)[C@@H]1O'),
    ('glucose6p', 'OC1O[C@H](COP(=O)(O)O)[C@@H](O)[C@H](O)[C@H]1O'),
    ('glucose6p_dianion', 'OC1O[C@H](COP(=O)([O-])[O-])[C@@H](O)[C@H](O)[C@H]1O'),
    ('ribose5p_anion', 'OC1O[C@H](COP(=O)(O)[O-])[C@@H](O)[C@H]1O'),
    ('amp', 'Nc1ncnc2n(cnc12)[C@@H]1O[C@H](COP(=O)(O)O)[C@@H](O)[C@H]1O'),
    ('glycerol3p', 'OCC(O)COP(=O)(O)O'),
    ('dimethylphosphate', 'COP(=O)([O-])OC'),
    ('trimethylphosphate', 'COP(=O)(OC)OC'),
    ('fosfomycin', 'C[C@@H]1O[C@@H]1P(=O)(O)O'),
    ('thymidine', 'Cc1cn([C@H]2C[C@H](O)[C@@H](CO)O2)c(=O)[nH]c1=O'),
    ('lactose', 'OC[C@H]1O[C@@H](O[C@H]2[C@H](O)[C@@H](O)C(O)O[C@@H]2CO)[C@H](O)[C@@H](O)[C@H]1O'),
    ('fructose16bp', 'O=P(O)(O)OC[C@H]1O[C@](O)(COP(=O)(O)O)[C@@H](O)[C@@H]1O'),
    ('acetylglucosamine', 'CC(=O)N[C@H]1C(O)O[C@H](CO)[C@@H](O)[C@@H]1O'),
    ('inositol', 'OC1C(O)C(O)C(O)C(O)C1O'),
    ('tenofovir', 'C[C@H](Cn1cnc2c(N)ncnc12)OCP(=O)(O)O'),
    ('mannitol', 'OC[C@@H](O)[C@@H](O)[C@H](O)[C@H](O)CO'),
    ('glucose1p', 'OC[C@H]1O[C@H](OP(=O)(O)O)[C@H](O)[C@@H](O)[C@@H]1O'),
    # macrocycles of 12 to 16 ring atoms
    ('cyclododecane', 'C1CCCCCCCCCCC1'),
    ('cyclotetradecane', 'C1CCCCCCCCCCCCC1'),
    ('cyclohexadecane', 'C1CCCCCCCCCCCCCCC1'),
    ('crown12_4', 'C1COCCOCCOCCO1'),
    ('crown15_5', 'C1COCCOCCOCCOCCO1'),
    ('azacrown15_5', 'C1COCCOCCOCCOCCN1'),
    ('benzocrown12_4', 'c1ccc2c(c1)OCCOCCOCCO2'),
    ('cyclododecanone', 'O=C1CCCCCCCCCCC1'),
    ('exaltone', 'O=C1CCCCCCCCCCCCCC1'),
    ('muscone', 'CC1CCCCCCCCCCCCC(=O)C1'),
    ('hexadecanolide', 'O=C1CCCCCCCCCCCCCCO1'),
    ('laurolactam', 'O=C1CCCCCCCCCCCN1'),
    ('cycloglycine4', 'O=C1CNC(=O)CNC(=O)CNC(=O)CN1'),
    ('cycloalagly2', 'C[C@@H]1NC(=O)CNC(=O)[C@H](C)NC(=O)CNC1=O'),
    ('macrolactone14', 'CC1CCCC(=O)OC(C)CCC(O)CCCC1'),
    ('cyclam', 'C1CNCCNCCCNCCNC1'),
    ('cyclododecene', 'C1CCCCC/C=C/CCCC1'),
    ('benzolactam13', 'O=C1NCCCCCCCCCc2ccccc21'),
    ('amidelactone14', 'O=C1CCCCCNC(=O)CCCCCO1'),
    ('hydroxyketone13', 'OC1CCCCCCCCCCC(=O)C1'),
    # halogenated heteroaromatics
    ('chloroquine', 'CCN(CC)CCCC(C)Nc1ccnc2cc(Cl)ccc12'),
    ('fluconazole', 'OC(Cn1cncn1)(Cn1cncn1)c1ccc(F)cc1F'),
    ('voriconazole', 'C[C@@H](c1ncncc1F)[C@](O)(Cn1cncn1)c1ccc(F)cc1F'),
    ('clotrimazole', 'Clc1ccccc1C(c1ccccc1)(c1ccccc1)n1ccnc1'),
    ('fluorouracil', 'O=c1[nH]cc(F)c(=O)[nH]1'),
    ('bromothiophenamide', 'Brc1ccc(s1)C(=O)NCc1ccccn1'),
    ('chloroquinazoline', 'Clc1nc(N2CCOCC2)c2ccccc2n1'),
    ('ciprofloxacin', 'OC(=O)c1cn(C2CC2)c2cc(N3CCNCC3)c(F)cc2c1=O'),
    ('celecoxib', 'Cc1ccc(cc1)-c1cc(nn1-c1ccc(cc1)S(N)(=O)=O)C(F)(F)F'),
    ('chloropurineriboside', 'Clc1ncnc2c1ncn2[C@@H]1O[C@H](CO)[C@@H](O)[C@H]1O'),
    ('idoxuridine', 'OC[C@H]1O[C@@H](n2cc(I)c(=O)[nH]c2=O)C[C@@H]1O'),
    ('bromazepam', 'O=C1CN=C(c2ccccn2)c2cc(Br)ccc2N1'),
    ('diazepam', 'CN1C(=O)CN=C(c2ccccc2)c2cc(Cl)ccc21'),
    ('lamotrigine', 'Nc1nnc(c(N)n1)-c1cccc(Cl)c1Cl'),
    ('trifluoromethylpyridyloxy', 'FC(F)(F)c1ccc(Oc2ccc(cc2)C(=O)O)nc1'),
    ('tioconazole', 'Clc1ccsc1COC(Cn1ccnc1)c1ccc(Cl)cc1Cl'),
    ('loratadine', 'CCOC(=O)N1CCC(=C2c3ccc(Cl)cc3CCc3cccnc32)CC1'),
    ('bromoquinolinamide', 'Brc1cnc2ccccc2c1C(N)=O'),
    ('chlorzoxazone', 'O=c1[nH]c2cc(Cl)ccc2o1'),
    ('flucytosine', 'Nc1nc(=O)[nH]cc1F'),
    ('bromopyrazolamide', 'CC(C)n1cc(Br)c(n1)C(=O)N1CCCC1'),
    ('dichlorophenylimidazole', 'Clc1ccc(c(Cl)c1)C(=O)Cn1ccnc1'),
    ('chlorothiazide', 'NS(=O)(=O)c1cc2c(cc1Cl)N=CNS2(=O)=O'),
    # other drug-like neutrals
    ('tertbutylphenol', 'CC(C)(C)c1ccc(O)cc1'),
    ('ditertbutylphenol', 'CC(C)(C)c1ccc(O)c(c1)C(C)(C)C'),
    ('bht', 'Cc1cc(C(C)(C)C)c(O)c(C(C)(C)C)c1'),
    ('paracetamol', 'CC(=O)Nc1ccc(O)cc1'),
    ('caffeine', 'Cn1cnc2c1c(=O)n(C)c(=O)n2C'),
    ('nifedipine', 'COC(=O)C1=C(C)NC(C)=C(C(=O)OC)C1c1ccccc1[N+](=O)[O-]'),
    ('carbamazepine', 'NC(=O)N1c2ccccc2C=Cc2ccccc21'),
    ('phenytoin', 'O=C1NC(=O)C(N1)(c1ccccc1)c1ccccc1'),
    ('testosterone', 'CC12CCC3C(CCC4=CC(=O)CCC34C)C1CCC2O'),
    ('menthol', 'CC(C)C1CCC(C)CC1O'),
    ('sildenafil_core', 'CCCc1nn(C)c2c1nc([nH]c2=O)-c1cc(ccc1OCC)S(=O)(=O)N1CCN(C)CC1'),
    ('oseltamivir', 'CCOC(=O)C1=CC(OC(CC)CC)C(NC(C)=O)C(N)C1'),
    ('acyclovir', 'Nc1nc2n(COCCO)cnc2c(=O)[nH]1'),
    ('omeprazole', 'COc1ccc2[nH]c(nc2c1)S(=O)Cc1ncc(C)c(OC)c1C'),
    ('zolpidem', 'Cc1ccc(cc1)-c1nc2ccc(C)cn2c1CC(=O)N(C)C'),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    RDLogger.DisableLog('rdApp.*')
    names = [name for name, _ in MOLECULES]
    if len(set(names)) != len(names):
        sys.exit('duplicate molecule names')
    records = 0
    # mtime 0: the same molecules give the same bytes
    with open(sys.argv[1], 'wb') as raw, gzip.GzipFile(filename='', fileobj=raw, mode='wb', mtime=0) as packed, \
            io.TextIOWrapper(packed, encoding='ascii') as out:
        writer = Chem.SDWriter(out)
        writer.SetKekulize(True)
        for name, smiles in MOLECULES:
            mol = Chem.MolFromSmiles(smiles)
            if mol is None:
                sys.exit('cannot read %s: %s' % (name, smiles))
            mol = Chem.AddHs(mol)
            if not rdForceFieldHelpers.MMFFHasAllMoleculeParams(mol):
                sys.exit('no MMFF94s parameters for %s' % name)
            params = AllChem.ETKDGv3()
            params.randomSeed = SEED
            ids = list(AllChem.EmbedMultipleConfs(mol, numConfs=CONFORMERS, params=params))
            if len(ids) != CONFORMERS:
                sys.exit('cannot embed %s' % name)
            for k, cid in enumerate(ids):
                mol.SetProp('_Name', '%s_%d' % (name, k + 1))
                mol.SetProp('SMILES', smiles)
                writer.write(mol, confId=cid)
                records += 1
        writer.close()
    print('%d molecules, %d starts' % (len(MOLECULES), records))


if __name__ == '__main__':
    main()
