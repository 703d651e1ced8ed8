import { useAppState } from '../state';
import { PageColumn } from './PageColumn';

export function QuestionnairePage() {
  const { navigate } = useAppState();
  return (
    <PageColumn width="wide">
      <h1 class="page-heading">What best describes your role?</h1>
      <button type="button" class="btn-primary btn-block" onClick={() => navigate('configuration')}>
        Continue
      </button>
    </PageColumn>
  );
}
